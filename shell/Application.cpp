#include "shell/Application.h"

#include "core/AppIdentity.h"
#include "core/UITexts.h"

namespace kestrane {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromStdString(ProductName));
  setOrganizationName(QString::fromStdString(CompanyName));
  setApplicationVersion(QString::fromUtf8(BuildVersion().data(), static_cast<qsizetype>(BuildVersion().size())));
  setQuitOnLastWindowClosed(false);
  ApplyTextDirection();
}

void TApplication::ApplyTextDirection() { setLayoutDirection(IsRightToLeft ? Qt::RightToLeft : Qt::LeftToRight); }

}  // namespace kestrane
