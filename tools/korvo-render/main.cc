// korvo-render's entry point: the options, one session, the display released.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/korvo-render/options.h"
#include "tools/korvo-render/session.h"

#if defined(__SANITIZE_ADDRESS__)
// The tool built with ASan, run by hand as the tests run it: GCC 12's runtime misreads the
// dynamic TLS block of a library that Mesa loads (its glibc >= 2.19 guess takes the
// allocator's chunk header for the block), and the leak check's tracer can then crash at exit
// ("Tracer caught signal 11"), leaving the run's leaks unchecked. Not recording dynamic TLS
// avoids that; such blocks belong to Mesa's libraries, whose allocations are suppressed anyway.
// ASAN_OPTIONS given in the environment still win.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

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
  const int code = korvo::render::RunSession(options);
  // Nothing of the run is left running when main returns: its threads are joined, its
  // encoders closed, and now the driver's threads too.
  korvo::render::ReleaseDisplay();
  return code;
}
