#include "shell/QtMessageFilter.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <string>
#include <vector>

namespace kestrane::test {
namespace {

std::vector<std::string> passed;

void Capture(QtMsgType, const QMessageLogContext&, const QString& message) { passed.push_back(message.toStdString()); }

TEST(QtMessageFilter, DropsOnlyQtsHarmlessWarningsAndPassesTheRestOn) {
  const QtMessageHandler before = qInstallMessageHandler(Capture);
  InstallQtMessageFilter();
  const char* tray = "QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)";
  qWarning("%s", tray);
  qWarning("QFont: a real problem");
  qCritical("%s", tray);  // the same words in a failure still reach the user
  qInstallMessageHandler(before);
  EXPECT_EQ(passed, (std::vector<std::string>{"QFont: a real problem", tray}));
}

}  // namespace
}  // namespace kestrane::test
