/*
 * Builds a QCommandLineParser with the five fixed switches and one value option per ConfigKeys
 * entry, parses without acting on errors, and copies what was set into a TCommandLine.
 * ArgumentList turns argv into the list the parser expects.
 */
#include "shell/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "core/ConfigManager.h"

namespace kestrane {

TCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  // Compacted short options: "-dq" is read as -d and -q, so a word after a single dash is never a
  // long option.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  const QCommandLineOption version(QStringList{"v", "version"});
  const QCommandLineOption reinstall(QStringList{"c", "reinstall-certificates"});
  const QCommandLineOption debug(QStringList{"d", "debug"});
  const QCommandLineOption verbose(QStringLiteral("verbose"));
  const QCommandLineOption quiet(QStringList{"q", "quiet"});
  parser.addOptions({version, reinstall, debug, verbose, quiet});
  // Kept in ConfigKeys' order, so index i here and in ConfigKeys name the same key.
  std::vector<QCommandLineOption> settings;
  for (const std::string_view key : ConfigKeys) {
    // No short name, and the value is required: given as --key=value or --key value.
    settings.emplace_back(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), QString(), "value");
    parser.addOption(settings.back());
  }
  // parse, not process: an unknown option is reported by the parser and otherwise ignored here.
  parser.parse(arguments);

  TCommandLine line;
  line.version = parser.isSet(version);
  line.reinstallCertificates = parser.isSet(reinstall);
  line.debug = parser.isSet(debug);
  line.verbose = parser.isSet(verbose);
  line.quiet = parser.isSet(quiet);
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (!parser.isSet(settings[i])) continue;
    // A key given twice yields one pair, with the last value, since value() returns the last one.
    line.settings.emplace_back(std::string(ConfigKeys[i]), parser.value(settings[i]).toStdString());
  }
  return line;
}

QStringList ArgumentList(int argc, char** argv) {
  QStringList list;
  // Arguments are decoded with the locale's 8-bit encoding.
  for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
  return list;
}

}  // namespace kestrane
