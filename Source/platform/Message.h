#pragma once
// The final report, as one UTF-8 line on standard output for a success and on standard error for
// a failure. On Windows, where the program has no console, a message box shows it unless that
// output is redirected.
#include <string>

namespace Platform {
void ShowMessage(const std::string& utf8Text, const std::string& utf8Caption, bool isError);
// Text as it is (UTF-8, line breaks included) on standard output, or on standard error.
void WriteText(const std::string& utf8Text, bool toError = false);
}
