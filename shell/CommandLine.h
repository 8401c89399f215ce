#pragma once
// The program's command line: the switches that change how it starts and the settings given as
// --<key>=<value>. Options it does not know are ignored, so an older or newer launcher never stops it.

#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace kestrane {

struct TCommandLine {
  bool version = false;                // -v --version
  bool reinstallCertificates = false;  // -c --reinstall-certificates
  bool debug = false;                  // -d --debug
  bool verbose = false;                // --verbose
  bool quiet = false;                  // -q --quiet
  // The settings options present, in the order of ConfigKeys; the value as given (maybe empty).
  std::vector<std::pair<std::string, std::string>> settings;
};

// `arguments` starts with the program's own name, as QCoreApplication::arguments does.
TCommandLine ParseCommandLine(const QStringList& arguments);

QStringList ArgumentList(int argc, char** argv);

}  // namespace kestrane
