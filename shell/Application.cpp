#include "shell/Application.h"

#include <QIcon>

#include "core/AppIdentity.h"
#include "core/UITexts.h"
#include "shell/FormSupport.h"

namespace kestrane {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromStdString(ProductName));
  setOrganizationName(QString::fromStdString(CompanyName));
  setApplicationVersion(QString::fromUtf8(BuildVersion().data(), static_cast<qsizetype>(BuildVersion().size())));
  setQuitOnLastWindowClosed(false);
  // Every window without an icon of its own (message boxes, file dialogs, progress windows) shows it.
  setWindowIcon(ProgramIcon("LMRQ_ICO"));
  // No display name: Qt would append it to every caption ("Ulmex Kestrane - Settings — Ulmex Kestrane"),
  // and the captions already say what they should.
  ApplyTextDirection();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  if (!OnException) return QApplication::notify(receiver, event);
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    OnException(&error);
  } catch (...) {
    OnException(nullptr);
  }
  return false;
}

void TApplication::ApplyTextDirection() { setLayoutDirection(IsRightToLeft ? Qt::RightToLeft : Qt::LeftToRight); }

}  // namespace kestrane
