#include "Folivant.ProtocolConverter.h"
#include "SysUtils.h"

namespace Folivant::ProtocolConverter {

TFolivantProtocol::TFolivantProtocol()
    : FAttributes(std::make_unique<rtl::TStringList>()), FPageOrigins(std::make_unique<rtl::TStringList>()) {}
TFolivantProtocol::~TFolivantProtocol() = default;

void TFolivantProtocol::LoadFromFile(const std::string&) {
  throw rtl::Exception("Der Scanprotokoll-Leser ist in dieser Version nicht verfuegbar.");
}

}  // namespace Folivant::ProtocolConverter
