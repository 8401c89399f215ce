#include "shell/ViewLogsForm.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/UITexts.h"
#include "shell/EventLogLines.h"
#include "shell/FormSupport.h"

namespace kestrane {

TViewLogsForm::TViewLogsForm(std::filesystem::path store, std::string source, QWidget* parent)
    : QDialog(parent, Qt::Window), store_(std::move(store)), source_(std::move(source)) {
  resize(721, 457);
  CentreOnScreen(*this);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  // The message comes last on a long line: unwrapped it starts past the right edge of the window.
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo1);
  FormCreate();
}

void TViewLogsForm::FormCreate() {
  setWindowTitle(Q(WindowCaption(sysMenuLogs)));
  setLayoutDirection(TextDirection());
  Memo1->clear();
  std::string text;
  for (const auto& line : ReadEventLog(store_, source_)) text += line;
  // The text box breaks lines at LF; a CR of the lines or of a message would show as a stray glyph.
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(u'\r', u'\n');
  Memo1->setPlainText(shown);
}

}  // namespace kestrane
