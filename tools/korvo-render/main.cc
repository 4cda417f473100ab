#include <cstdio>
#include <string>
#include <vector>

#include "tools/korvo-render/options.h"
#include "tools/korvo-render/session.h"

int main(int argc, char** argv) {
  using korvo::render::ParseResult;
  const std::vector<std::string> args(argv + 1, argv + argc);
  korvo::render::Options options;
  std::string error;
  switch (korvo::render::ParseOptions(args, &options, &error)) {
    case ParseResult::kHelp:
      fputs(korvo::render::HelpText().c_str(), stdout);
      return korvo::render::kExitOk;
    case ParseResult::kError:
      fprintf(stderr, "korvo-render: %s\n", error.c_str());
      return korvo::render::kExitUsage;
    case ParseResult::kRun:
      break;
  }
  return korvo::render::RunSession(options);
}
