#pragma once
// The final report, as one UTF-8 line on standard output for a success and on standard error for
// a failure. On Windows, where the program has no console, a message box shows it unless that
// output is redirected.
#include <string>

namespace Platform {
// A note, when not empty, is a second line on standard error (in the box, a second paragraph):
// what a success could not tidy up.
void ShowMessage(const std::string& utf8Text, const std::string& utf8Caption, bool isError,
                 const std::string& utf8Note = {});
// Text as it is (UTF-8, line breaks included) on standard output, or on standard error.
void WriteText(const std::string& utf8Text, bool toError = false);
}
