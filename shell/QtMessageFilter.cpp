#include "shell/QtMessageFilter.h"

#include <QMessageLogContext>

#include <cstdio>

#include "platform/system/DebugLog.h"

namespace kestrane {

namespace {

// Parts of the texts: Qt words them with class and signal names that change between releases.
constexpr const char* kHarmless[] = {
    "systemTrayWindowChanged",  // QSystemTrayIcon on a platform without a tray (offscreen, no panel)
    "propagateSizeHints",       // the offscreen platform's windows have no size hints to pass on
};

QtMessageHandler previous = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (IsHarmlessQtMessage(type, message)) return;
  // Qt's warnings (a runtime folder's rights, a missing font) are for whoever reads the debug log.
  if (type == QtWarningMsg || type == QtInfoMsg || type == QtDebugMsg) {
    DebugLog("Qt: " + message.toStdString());
    return;
  }
  if (previous != nullptr) {
    previous(type, context, message);
    return;
  }
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

bool IsHarmlessQtMessage(QtMsgType type, const QString& message) {
  if (type != QtWarningMsg && type != QtInfoMsg && type != QtDebugMsg) return false;
  for (const char* part : kHarmless)
    if (message.contains(QLatin1String(part))) return true;
  return false;
}

void InstallQtMessageFilter() {
  QtMessageHandler before = qInstallMessageHandler(Filter);
  if (before != Filter) previous = before;
}

}  // namespace kestrane
