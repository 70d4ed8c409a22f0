# The ICC profiles of the PDF/A output (ICC version 2), placed in ICC/ of the
# program folder and of the test programs' folder.
set(FV_ICC_SOURCE_DIR /usr/share/color/icc CACHE PATH "installed ICC profiles (icc-profiles-free)")
set(fv_icc_srgb ${FV_ICC_SOURCE_DIR}/sRGB.icc)
set(fv_icc_gray ${FV_ICC_SOURCE_DIR}/Gray.icc)
set(fv_icc_cmyk ${FV_ICC_SOURCE_DIR}/ghostscript/default_cmyk.icc)
foreach(f ${fv_icc_srgb} ${fv_icc_gray} ${fv_icc_cmyk})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "ICC profile ${f} is missing: run scripts/install-deps.sh")
  endif()
endforeach()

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
