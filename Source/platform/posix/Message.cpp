#include "platform/Message.h"

#include <cstdio>

namespace Platform {

namespace {

// One line: line breaks inside a text would split it for scripts that read the output.
void WriteLine(const std::string& utf8Text, FILE* out) {
  std::string line = utf8Text;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace

void ShowMessage(const std::string& utf8Text, const std::string&, bool isError, const std::string& utf8Note) {
  WriteLine(utf8Text, isError ? stderr : stdout);
  if (!utf8Note.empty()) WriteLine(utf8Note, stderr);
}

void WriteText(const std::string& utf8Text, bool toError) {
  FILE* out = toError ? stderr : stdout;
  std::fwrite(utf8Text.data(), 1, utf8Text.size(), out);
  std::fflush(out);
}

}  // namespace Platform
