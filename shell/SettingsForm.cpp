/*
 * Builds the settings dialog's four tabs and fills them from the site list files, the "san" file
 * and the settings store. The constructor creates each tab's widgets through its Build method and
 * connects their signals to the click handlers, then calls FormCreate, which needs every widget to
 * exist. FormCreate also sets the list file paths that the handlers later read and write. The
 * inner allowed/blocked tab that is current sets both the title label and the list the site
 * buttons act on.
 */
#include "shell/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/HostInfo.h"
#include "core/ProgramInfo.h"
#include "core/UITexts.h"
#include "server/certificates/CertificateFiles.h"
#include "server/sites/SiteLists.h"
#include "shell/FormSupport.h"

namespace kestrane {

namespace {

QPushButton* Button(const std::string& text, QWidget* parent) { return new QPushButton(Q(text), parent); }

// An entry field whose Enter adds its text. The key stops there: passed on, it would press the
// dialog's default button, which adds (or refuses) the same text a second time.
class TEntryEdit final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // The base handler runs first, so QLineEdit emits returnPressed, which adds the entry. The event
  // is accepted only afterwards, which keeps the key from reaching the dialog.
  void keyPressEvent(QKeyEvent* event) override {
    QLineEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
  }
};

QListWidget* MultiSelectList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  // Extended selection lets the user pick several entries with Shift and Ctrl. The delete handlers
  // then remove one line for each selected item.
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  return list;
}

QLineEdit* MaskedEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
  return edit;
}

// A row of buttons aligned to the trailing edge.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  // The stretch goes in before the buttons, so it takes the free space on the leading side in
  // either layout direction.
  row->addStretch();
  for (auto* button : buttons) row->addWidget(button);
  return row;
}

}  // namespace

TSettingsForm::TSettingsForm(TConfigStore& config, TSettingsFormOptions options, IPrompter& prompter, QWidget* parent)
    : QDialog(parent, FixedDialogFlags), config_(config), options_(std::move(options)), prompter_(prompter) {
  // The fixed size and FixedDialogFlags keep the window at one size; the layouts only place
  // widgets inside it.
  setFixedSize(615, 447);
  setLayoutDirection(TextDirection());
  setWindowTitle(Q(WindowCaption(sysMenuSettings)));
  CentreOnScreen(*this);

  tabSettings = new QTabWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabSettings);
  // The sites tab is added first, so it has index 0, the tab FormCreate selects.
  tabSettings->addTab(BuildSitesTab(), Q(lblSitesManagerCaption));
  tabSettings->addTab(BuildProxyTab(), Q(lblProxyCaption));
  tabSettings->addTab(BuildCertificateTab(), Q(lblSecCertCaption));
  tabSettings->addTab(BuildAdvancedTab(), Q(lblAdvOptionsCaption));

  // This must stay last: FormCreate writes into widgets the Build methods create, and before them
  // its pointers would still be null.
  FormCreate();
}

QWidget* TSettingsForm::BuildSitesTab() {
  TabSheet1 = new QWidget(this);
  Label1 = new QLabel(TabSheet1);
  pageControl1 = new QTabWidget(TabSheet1);
  allowedTab = new QWidget(pageControl1);
  blockedTab = new QWidget(pageControl1);
  allowedLst = MultiSelectList(allowedTab);
  blockedLst = MultiSelectList(blockedTab);
  // Each inner tab's layout holds only its list, so the list fills the tab.
  for (auto [tab, list] : {std::pair{allowedTab, allowedLst}, std::pair{blockedTab, blockedLst}}) {
    auto* inner = new QVBoxLayout(tab);
    inner->addWidget(list);
  }
  pageControl1->addTab(allowedTab, style()->standardIcon(QStyle::SP_DialogApplyButton), Q(tabSitesManagerAllowed));
  pageControl1->addTab(blockedTab, style()->standardIcon(QStyle::SP_DialogCancelButton), Q(tabSitesManagerBlocked));
  // Only the title label needs this signal; the site buttons ask ActiveSiteList for the current
  // tab when they are clicked.
  connect(pageControl1, &QTabWidget::currentChanged, this, [this] { UpdateSitesLabel(); });

  txtURL = new TEntryEdit(TabSheet1);
  btnAdd = Button(btnSitesManagerAdd, TabSheet1);
  deleteBtn = Button(btnSitesManagerDelete, TabSheet1);
  clearBtn = Button(btnSitesManagerClearAll, TabSheet1);
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  // Enter in the field and the Add button call the same handler; TEntryEdit keeps Enter from also
  // pressing the dialog's default button.
  connect(txtURL, &QLineEdit::returnPressed, this, [this] { btnAddClick(); });
  connect(deleteBtn, &QPushButton::clicked, this, [this] { deleteBtnClick(); });
  connect(clearBtn, &QPushButton::clicked, this, [this] { clearBtnClick(); });

  auto* addRow = new QHBoxLayout;
  addRow->addWidget(txtURL);
  addRow->addWidget(btnAdd);
  auto* layout = new QVBoxLayout(TabSheet1);
  layout->addWidget(Label1);
  layout->addWidget(pageControl1);
  layout->addLayout(addRow);
  layout->addLayout(ButtonRow({deleteBtn, clearBtn}));
  return TabSheet1;
}

QWidget* TSettingsForm::BuildProxyTab() {
  TabSheet2 = new QWidget(this);
  txtProxyHost = new QLineEdit(TabSheet2);
  txtProxyPort = new QLineEdit(TabSheet2);
  // The pattern accepts digits only, and also an empty text. A cleared port therefore makes Apply
  // delete the ProxyPort key.
  txtProxyPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), txtProxyPort));
  // Made in the order of their rows: Tab follows the order of creation.
  cboProxyAuth = new QComboBox(TabSheet2);
  // The empty item at index 0 means no authentication: Apply stores the text only for an index
  // above 0 and deletes the key otherwise.
  cboProxyAuth->addItems({QString(), QStringLiteral("NTLM"), QStringLiteral("DIGEST"), QStringLiteral("BASIC")});
  txtProxyUsername = new QLineEdit(TabSheet2);
  txtProxyPassword = MaskedEdit(TabSheet2);
  chkProxyAutoDetection = new QCheckBox(Q(chkProxyAutoDetect), TabSheet2);
  btnProxyClearAll2 = Button(btnProxyClearAll, TabSheet2);
  btnProxyApply2 = Button(btnProxyApply, TabSheet2);
  connect(btnProxyClearAll2, &QPushButton::clicked, this, [this] { btnProxyClearAll2Click(); });
  connect(btnProxyApply2, &QPushButton::clicked, this, [this] { btnProxyApply2Click(); });

  auto* fields = new QFormLayout;
  fields->addRow(Q(lblProxyHost), txtProxyHost);
  fields->addRow(Q(lblProxyPort), txtProxyPort);
  fields->addRow(Q(lblProxyAuth), cboProxyAuth);
  fields->addRow(Q(lblProxyUser), txtProxyUsername);
  fields->addRow(Q(lblProxyPwd), txtProxyPassword);
  // An empty label puts the check box in the field column, in line with the edits above it.
  fields->addRow(QString(), chkProxyAutoDetection);
  auto* layout = new QVBoxLayout(TabSheet2);
  layout->addLayout(fields);
  layout->addStretch();
  layout->addLayout(ButtonRow({btnProxyClearAll2, btnProxyApply2}));
  return TabSheet2;
}

QWidget* TSettingsForm::BuildCertificateTab() {
  TabSheet3 = new QWidget(this);

  gbCA = new QGroupBox(Q(grpSecCertCACaption), TabSheet3);
  txtPFXFilePath = new QLineEdit(gbCA);
  // The path changes only through the Open button's dialog, Clear All, or FormCreate, so nothing
  // typed by hand reaches Apply.
  txtPFXFilePath->setReadOnly(true);
  btnPFXOpen = Button(btnSecCertCAOpen, gbCA);
  txtPFXPassword = MaskedEdit(gbCA);
  btnPFXClearAll = Button(btnSecCertCAClearAll, gbCA);
  btnPFXApply = Button(btnSecCertCAApply, gbCA);
  connect(btnPFXOpen, &QPushButton::clicked, this, [this] { btnPFXOpenClick(); });
  connect(btnPFXClearAll, &QPushButton::clicked, this, [this] { btnPFXClearAllClick(); });
  connect(btnPFXApply, &QPushButton::clicked, this, [this] { btnPFXApplyClick(); });
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(txtPFXFilePath);
  pathRow->addWidget(btnPFXOpen);
  auto* caFields = new QFormLayout;
  // Passing a layout puts the path field and the Open button together in the field column.
  caFields->addRow(Q(lblSecCertCAPFXFilePath), pathRow);
  caFields->addRow(Q(lblSecCertCAPFXPwd), txtPFXPassword);
  auto* caLayout = new QVBoxLayout(gbCA);
  caLayout->addLayout(caFields);
  caLayout->addLayout(ButtonRow({btnPFXClearAll, btnPFXApply}));

  GroupBox2 = new QGroupBox(Q(grpSecCertSANCaption), TabSheet3);
  lstSAN = MultiSelectList(GroupBox2);
  txtSAN = new TEntryEdit(GroupBox2);
  btnDeleteSAN = Button(btnSecCertSANDelete, GroupBox2);
  btnClearAllSAN = Button(btnSecCertSANClearAll, GroupBox2);
  btnAddSAN = Button(btnSecCertSANAdd, GroupBox2);
  connect(btnDeleteSAN, &QPushButton::clicked, this, [this] { btnDeleteSANClick(); });
  connect(btnClearAllSAN, &QPushButton::clicked, this, [this] { btnClearAllSANClick(); });
  connect(btnAddSAN, &QPushButton::clicked, this, [this] { btnAddSANClick(); });
  connect(txtSAN, &QLineEdit::returnPressed, this, [this] { btnAddSANClick(); });
  // The field and its buttons stack in a column right of the list; the stretch keeps them at the
  // top.
  auto* sanButtons = new QVBoxLayout;
  sanButtons->addWidget(txtSAN);
  sanButtons->addWidget(btnAddSAN);
  sanButtons->addWidget(btnDeleteSAN);
  sanButtons->addWidget(btnClearAllSAN);
  sanButtons->addStretch();
  auto* sanLayout = new QHBoxLayout(GroupBox2);
  sanLayout->addWidget(lstSAN);
  sanLayout->addLayout(sanButtons);

  btnOpenCurServerCert = Button(btnSecCertOpenCert, TabSheet3);
  btnGenServerCert = Button(btnSecCertGenCert, TabSheet3);
  connect(btnOpenCurServerCert, &QPushButton::clicked, this, [this] { btnOpenCurServerCertClick(); });
  connect(btnGenServerCert, &QPushButton::clicked, this, [this] { btnGenServerCertClick(); });

  auto* layout = new QVBoxLayout(TabSheet3);
  layout->addWidget(gbCA);
  layout->addWidget(GroupBox2);
  layout->addLayout(ButtonRow({btnOpenCurServerCert, btnGenServerCert}));
  return TabSheet3;
}

QWidget* TSettingsForm::BuildAdvancedTab() {
  TabAdvancedOptions = new QWidget(this);

  gbServer = new QGroupBox(Q(grpAdvOptionsServerCaption), TabAdvancedOptions);
  chkUseSSL = new QCheckBox(Q(chkUseSSLCaption), gbServer);
  btnServerApply = Button(btnAdvOptionsServerApply, gbServer);
  connect(btnServerApply, &QPushButton::clicked, this, [this] { btnServerApplyClick(); });
  auto* serverLayout = new QHBoxLayout(gbServer);
  serverLayout->addWidget(chkUseSSL);
  serverLayout->addStretch();
  serverLayout->addWidget(btnServerApply);

  gbPrintJobsWatcher = new QGroupBox(Q(grpAdvOptionsPJWCaption), TabAdvancedOptions);
  sePrintJobsWatcherThreads = new QSpinBox(gbPrintJobsWatcher);
  // QSpinBox clamps any value to this range, including the stored thread count or the processor
  // count FormCreate sets.
  sePrintJobsWatcherThreads->setRange(0, 100);
  btnPrintJobsThreadsApply = Button(btnAdvOptionsPJWApply, gbPrintJobsWatcher);
  connect(btnPrintJobsThreadsApply, &QPushButton::clicked, this, [this] { btnPrintJobsThreadsApplyClick(); });
  auto* watcherLayout = new QHBoxLayout(gbPrintJobsWatcher);
  watcherLayout->addWidget(new QLabel(Q(lblAdvOptionsPJWNumProc), gbPrintJobsWatcher));
  watcherLayout->addWidget(sePrintJobsWatcherThreads);
  watcherLayout->addStretch();
  watcherLayout->addWidget(btnPrintJobsThreadsApply);

  auto* layout = new QVBoxLayout(TabAdvancedOptions);
  layout->addWidget(gbServer);
  layout->addWidget(gbPrintJobsWatcher);
  layout->addStretch();
  return TabAdvancedOptions;
}

void TSettingsForm::FormCreate() {
  // The paths are kept in members because the add, delete and clear handlers read and write these
  // files later.
  AllowListPath = options_.userDataFolder / AllowListFileName;
  BlockListPath = options_.userDataFolder / BlockListFileName;
  SanPath = GetSanFilePath(options_.userDataFolder);
  // A list that cannot be read is reported and shown empty; the other tabs still work.
  try {
    // All three steps share one try: a failure stops the rest, any list not yet filled stays
    // empty, and one box reports it.
    MigrateSiteLists(options_.userDataFolder);
    ShowLines(*allowedLst, ReadSiteList(AllowListPath));
    ShowLines(*blockedLst, ReadSiteList(BlockListPath));
  } catch (const std::exception& error) {
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, msgAllowBlockListError + " " + error.what());
  }
  try {
    // The "san" file has its own try, so an unreadable site list does not keep the names from
    // showing, nor the other way round.
    ShowLines(*lstSAN, ReadSanFile(options_.userDataFolder));
  } catch (const std::exception& error) {
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, error.what());
  }

  txtProxyHost->setText(Q(config_.GetString("ProxyHost", "")));
  txtProxyPort->setText(Q(config_.GetString("ProxyPort", "")));
  txtProxyUsername->setText(Q(config_.GetString("ProxyUser", "")));
  txtProxyPassword->setText(Q(config_.GetString("ProxyPass", "")));
  // A stored text that is none of the items selects none, so Apply deletes it.
  cboProxyAuth->setCurrentIndex(cboProxyAuth->findText(Q(config_.GetString("ProxyAuth", "")), Qt::MatchExactly));
  chkProxyAutoDetection->setChecked(config_.GetBool("ProxyAutoDetect", false));

  // Editions always use the default vault with its own password: there is nothing to set.
  if (IsLumaroqProduct() || IsQuorvaneProduct()) options_.vault.editionProduct = true;
  // Disabling the group box also disables every widget inside it, so neither path nor password can
  // be edited.
  gbCA->setEnabled(!options_.vault.editionProduct);
  // The stored path goes into the vault options before GetVaultPath. With no stored path the
  // default vault's path is shown, and Apply recognises that path and does not store it.
  options_.vault.vaultFilePath = config_.GetString("VaultFilePath", "");
  txtPFXFilePath->setText(QString::fromStdString(GetVaultPath(options_.vault).string()));
  // Only a password the user set is shown; the default vault's password never enters the window.
  txtPFXPassword->setText(Q(config_.GetString("VaultPassword", "")));

  ServerSettingsChanged = false;
  PrintJobsWatcherSettingsChanged = false;

  // A missing or empty key counts as unset and shows the usable processor count. When the key is
  // set, GetInteger falls back to that count too.
  const bool threadsSet = !config_.GetString("PrintJobsWatcherMaxThreads", "").empty();
  const int processors = static_cast<int>(UsableProcessorCount());
  sePrintJobsWatcherThreads->setValue(threadsSet ? config_.GetInteger("PrintJobsWatcherMaxThreads", processors) : processors);
  // With no stored value, the SSL box starts checked.
  chkUseSSL->setChecked(config_.GetBool("UseSSL", true));

  tabSettings->setCurrentIndex(0);
  pageControl1->setCurrentIndex(0);
  // This call is needed because the first tab is already current, so setCurrentIndex(0) emits no
  // currentChanged.
  UpdateSitesLabel();
}

void TSettingsForm::UpdateSitesLabel() {
  // The allowed title is shown only while the allowed tab is current; any other page gets the
  // blocked title.
  Label1->setText(Q(pageControl1->currentWidget() == allowedTab ? lblSitesManagerAllowedTitle
                                                                : lblSitesManagerBlockedTitle));
}

}  // namespace kestrane
