# The ICC profiles of the PDF/A output (ICC version 2), placed in ICC/ of the
# program folder and of the test programs' folder:
#   sRGB.icc              sRGB (icc-profiles-free)
#   gray.icc              grey with the sRGB tone curve, built here
#   ISOcoated_v2_bas.ICC  CMYK of the ISO coated printing condition, built here from
#                         the FOGRA39L characterization data (icc-profiles-free)
set(FV_ICC_SOURCE_DIR /usr/share/color/icc CACHE PATH "installed ICC profiles and data (icc-profiles-free)")
set(fv_icc_srgb ${FV_ICC_SOURCE_DIR}/sRGB.icc)
set(fv_icc_fogra39 ${FV_ICC_SOURCE_DIR}/FOGRA39L.ti3)
foreach(f ${fv_icc_srgb} ${fv_icc_fogra39})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run scripts/install-deps.sh (icc-profiles-free)")
  endif()
endforeach()

add_executable(fv_make_cmyk_profile ${CMAKE_CURRENT_LIST_DIR}/MakeCmykProfile.cpp)
target_link_libraries(fv_make_cmyk_profile PRIVATE PkgConfig::LCMS2)
set(fv_icc_cmyk ${CMAKE_BINARY_DIR}/ISOcoated_v2_bas.ICC)
add_custom_command(OUTPUT ${fv_icc_cmyk}
  COMMAND fv_make_cmyk_profile ${fv_icc_fogra39} ${fv_icc_cmyk}
  DEPENDS fv_make_cmyk_profile ${fv_icc_fogra39}
  VERBATIM)

add_executable(fv_make_gray_profile ${CMAKE_CURRENT_LIST_DIR}/MakeGrayProfile.cpp)
target_link_libraries(fv_make_gray_profile PRIVATE PkgConfig::LCMS2)
set(fv_icc_gray ${CMAKE_BINARY_DIR}/gray.icc)
add_custom_command(OUTPUT ${fv_icc_gray}
  COMMAND fv_make_gray_profile ${fv_icc_gray}
  DEPENDS fv_make_gray_profile
  VERBATIM)

set(fv_icc_outputs)
foreach(dir ${CMAKE_BINARY_DIR}/ICC ${CMAKE_BINARY_DIR}/tests/ICC)
  add_custom_command(OUTPUT ${dir}/sRGB.icc ${dir}/gray.icc ${dir}/ISOcoated_v2_bas.ICC
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${fv_icc_srgb} ${dir}/sRGB.icc
    COMMAND ${CMAKE_COMMAND} -E copy ${fv_icc_gray} ${dir}/gray.icc
    COMMAND ${CMAKE_COMMAND} -E copy ${fv_icc_cmyk} ${dir}/ISOcoated_v2_bas.ICC
    DEPENDS ${fv_icc_srgb} ${fv_icc_gray} ${fv_icc_cmyk}
    VERBATIM)
  list(APPEND fv_icc_outputs ${dir}/sRGB.icc ${dir}/gray.icc ${dir}/ISOcoated_v2_bas.ICC)
endforeach()
add_custom_target(fv_icc_profiles ALL DEPENDS ${fv_icc_outputs})
# Whatever needs the program folder needs the profiles in it.
add_dependencies(fv_program_folder fv_icc_profiles)
