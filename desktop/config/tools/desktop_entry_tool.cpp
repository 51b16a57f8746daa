// Writes the desktop app's desktop entry: its name, icon and URL scheme, and the program to start.
// Usage: qv_desktop_entry --program <path of qel-vesk-desktop> --out <file>
// The installation runs it with the installed program's path; scripts/run.sh with the built one.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv/atomic_file.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/desktop_entry.h"

namespace bs = qv::desktop::build_settings;

int main(int argc, char** argv) {
  std::string program;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--program")
      program = argv[i + 1];
    else if (flag == "--out")
      out = argv[i + 1];
  }
  if (program.empty() || out.empty() || argc != 5) {
    std::fprintf(stderr, "uso: qv_desktop_entry --program <programa> --out <arquivo>\n");
    return 2;
  }
  // The system starts the entry's program from anywhere: only an absolute path names it.
  if (!std::filesystem::path(program).is_absolute()) {
    std::fprintf(stderr, "qv_desktop_entry: o programa precisa de um caminho absoluto: %s\n",
                 program.c_str());
    return 2;
  }
  qv::desktop_entry::Application app;
  app.name = std::string(bs::kProductName);
  app.comment = std::string(bs::kDescription);
  app.exec = {program};
  app.exec_field_codes = "%u";
  app.icon = std::string(bs::kBundleIdentifier);
  app.mime_types = {"x-scheme-handler/" + std::string(bs::kDeepLinkScheme)};
  app.categories = {"Network"};

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(out).parent_path(), ec);
  if (auto written = qv::write_file_atomically(out, qv::desktop_entry::application_entry(app)); !written) {
    std::fprintf(stderr, "qv_desktop_entry: %s: %s\n", out.c_str(), written.error().c_str());
    return 1;
  }
  return 0;
}
