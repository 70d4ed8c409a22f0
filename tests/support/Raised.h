// What a piece of test code raises, as text that a test can compare.
#pragma once

#include <functional>
#include <string>

namespace fvtest {

// The class name and message of what F raises, or "(nichts)" when it raises nothing.
std::string Raised(const std::function<void()>& F);

}  // namespace fvtest
