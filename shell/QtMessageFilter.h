#pragma once
// Qt prints warnings of its own that a user cannot act on and takes for errors (a tray icon without a
// tray, the offscreen platform's missing window features). The known harmless ones are dropped, the
// other warnings go to the debug log, and Qt's critical and fatal messages go where Qt would have sent
// them.

#include <QString>
#include <QtGlobal>

namespace kestrane {

// Whether the message is one of Qt's known harmless ones.
bool IsHarmlessQtMessage(QtMsgType type, const QString& message);

// Installs the filter in front of the handler in place (Qt's own unless another was installed).
void InstallQtMessageFilter();

}  // namespace kestrane
