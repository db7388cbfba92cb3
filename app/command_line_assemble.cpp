#include "app/command_line_assemble.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "assembler/passes.h"

namespace {

// The source name with its extension replaced by ".obj" (appended when it
// has none); a dot in a directory name is not an extension.
std::string ObjectFileName(const std::string& source) {
  std::filesystem::path path(source);
  path.replace_extension(".obj");
  return path.string();
}

// Without a display (a child process, a terminal session) standard error
// is the only place the message goes.
void ShowError(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::fprintf(stderr, "%s\n", text.c_str());
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return;
  int argc = 1;
  char name[] = "jovratracker";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QMessageBox box(QMessageBox::Critical, "Error", QString::fromStdString(text));
  box.exec();
}

// Assembles `source` into `object`; returns the error text, empty on success.
std::string Assemble(const std::string& source, const std::string& object) {
  if (!std::ifstream(source, std::ios::binary).is_open()) return "Cannot open file \"" + source + "\"";
  TAssembler assembler;
  assembler.Target = ttCOFF32;
  assembler.ParseFile(source);
  if (assembler.HasError) return assembler.ErrorText;
  std::vector<uint8_t> bytes;
  if (!WriteAssembly(assembler, bytes)) return assembler.ErrorText.empty() ? "Assembly failed" : assembler.ErrorText;
  std::ofstream file(object, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::error_code ignored;
    std::filesystem::remove(object, ignored);
    return "Cannot write file \"" + object + "\"";
  }
  return {};
}

}  // namespace

bool CommandLineAssemble(int argc, char** argv, int& exitStatus) {
  if (argc != 3 || std::strcmp(argv[1], "--assemble") != 0) return false;
  const std::string source = argv[2];
  std::printf("Assembling %s\n", source.c_str());
  std::fflush(stdout);
  const std::string error = Assemble(source, ObjectFileName(source));
  if (!error.empty()) ShowError(error);
  exitStatus = error.empty() ? 0 : 1;
  return true;
}
