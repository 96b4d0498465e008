# Writes OUT, a C++ source holding the report page's script and style as string literals, from
# the files THREE, ORBIT, PAGE_JS and PAGE_CSS: the program carries them, so that the page it
# writes needs no other file.
set(delimiter "lyxasset")
set(body "// Generated from the files named below by Source/importer/ReportAssets.cmake; do not edit.\n")
string(APPEND body "#include \"importer/Report.h\"\n\nnamespace {\n")
foreach(pair "kThreeJs;${THREE}" "kOrbitControlsJs;${ORBIT}" "kPageJs;${PAGE_JS}" "kPageCss;${PAGE_CSS}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${file}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the literal's delimiter")
  endif()
  # A script element would end at "</script" or turn odd at "<!--": the page keeps its scripts
  # whole only when they hold neither.
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "</script" endsScript)
  string(FIND "${text}" "<!--" opensComment)
  if(NOT endsScript EQUAL -1 OR NOT opensComment EQUAL -1)
    message(FATAL_ERROR "${file} holds \"</script\" or \"<!--\"")
  endif()
  get_filename_component(shown "${file}" NAME)
  string(APPEND body "// ${shown}\nconst char ${name}[] = R\"${delimiter}(${text})${delimiter}\";\n")
endforeach()
string(APPEND body "}  // namespace\n\nconst SReportAssets& GetReportAssets() {\n"
  "  static const SReportAssets assets = {kThreeJs, kOrbitControlsJs, kPageJs, kPageCss};\n  return assets;\n}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
