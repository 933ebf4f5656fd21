/*
 * Splits the not-installed dialog into logic and window. NotInstalledLogic fills in the window and
 * handles its buttons; CNotInstalledDlg builds the Qt controls. The logic reaches controls only
 * through the window handle and dialog item ids, so OnInitDialog attaches the Qt widgets to those
 * ids before the logic sees WM_INITDIALOG. The link label gets its target from the logic through
 * kKoMsgSkinNotify and opens it when clicked. Product name and addresses come from IKoOurProducts
 * by the code given to the logic.
 */
#include "shell/not_installed_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "core/our_products.h"
#include "core/program_info.h"
#include "core/utilities.h"
#include "platform/shell/shell.h"
#include "platform/window/controls.h"
#include "platform/window/widget_window.h"
#include "resources/resource_texts.h"
#include "ui/dialog_template.h"

namespace {

constexpr char kScope[] = "KoOurProducts";
// Scale and weight that ScaledControlFont applies to the product-name label.
constexpr double kNameScale = 1.1;
constexpr int kNameWeight = 700;

QString HtmlEscaped(const std::wstring& text) {
    // The link label shows rich text, so the label text is escaped: "A&B" becomes "A&amp;B".
    return QString::fromStdWString(text).toHtmlEscaped();
}

}  // namespace

NotInstalledLogic::NotInstalledLogic(IKoQueryInterface& mgr, std::string code)
    : mgr_(mgr), code_(std::move(code)) {}

bool NotInstalledLogic::OnWindowChanged(win::HWND previous) {
    const win::HWND window = GetWindow();
    if (!window) return true;
    win::SetWindowText(window, KoInterfaceRef<IKoProgramInfo>(mgr_, kScope).Get()->GetFullProductName());
    auto products = KoInterfaceRef<IKoOurProducts>(mgr_, kScope).Get();
    std::wstring name;
    // An unknown code leaves the name empty, and the name label then shows nothing.
    products->FindProduct(code_, name, nullptr);
    win::SetWindowText(win::GetDlgItem(window, kIdcNotInstalledName), name);
    const std::wstring link = products->GetUrl(kLinkLearnMore, code_);
    // The string only has to last through the synchronous Send; the label's handler copies it into
    // linkTarget_.
    win::Send(win::GetDlgItem(window, kIdcNotInstalledLink), kKoMsgSkinNotify, kLinkSetTarget,
              reinterpret_cast<win::LPARAM>(link.c_str()));
    return true;
}

bool NotInstalledLogic::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM,
                                             win::LRESULT& result, uint32_t mapId) {
    // Returning false leaves every other message, and other message maps, to the default handling.
    if (mapId != 0 || msg != win::WM_COMMAND) return false;
    switch (win::LOWORD(wParam)) {
        case win::IDOK:
            // The download page opens before the dialog ends with 1; Cancel ends with 2 and opens
            // nothing.
            platform::shell::OpenLink(
                WideToUtf8(KoInterfaceRef<IKoOurProducts>(mgr_, kScope).Get()->GetUrl(kLinkDownload, code_)));
            EndDialog(1);
            result = 0;
            return true;
        case win::IDCANCEL:
            EndDialog(2);
            result = 0;
            return true;
        default:
            return false;
    }
}

CNotInstalledDlg::CNotInstalledDlg(KoBaseLogic* logic)
    : KoModalWindow(logic, kIddNotInstalled), linkLabel_(kTextNotInstalledLearnMore.Load()) {
    const win::DialogBaseUnits base = win::DefaultBaseUnits();
    // Sizes are in dialog units, converted with the default base units; 204 by 63 units gives the
    // fixed pixel size.
    setFixedSize(win::DialogUnitsToPixelsX(204, base), win::DialogUnitsToPixelsY(63, base));
    name_ = new QLabel(this);
    name_->setGeometry(win::MapDialogRect(QRect(7, 7, 190, 11), base));
    name_->setAlignment(Qt::AlignCenter);
    // Plain text keeps a product name containing markup from being interpreted.
    name_->setTextFormat(Qt::PlainText);
    notice_ = new QLabel(QString::fromStdWString(kTextNotInstalledNotice.Load()), this);
    notice_->setGeometry(win::MapDialogRect(QRect(7, 21, 190, 8), base));
    notice_->setAlignment(Qt::AlignCenter);
    link_ = new QLabel(this);
    link_->setGeometry(win::MapDialogRect(QRect(7, 31, 190, 8), base));
    link_->setAlignment(Qt::AlignCenter);
    link_->setTextFormat(Qt::RichText);
    link_->setOpenExternalLinks(false);
    QObject::connect(link_, &QLabel::linkActivated, link_,
                     [this](const QString&) { platform::shell::OpenLink(WideToUtf8(linkTarget_)); });
    download_ = new QPushButton(QString::fromStdWString(kTextNotInstalledDownload.Load()), this);
    download_->setGeometry(win::MapDialogRect(QRect(69, 43, 66, 14), base));
    download_->setDefault(true);
}

bool CNotInstalledDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                            win::LPARAM lParam, win::LRESULT& result) {
    // The controls are ready before the logic comes: WM_INITDIALOG goes on to it afterwards.
    if (msg == win::WM_INITDIALOG) OnInitDialog();
    return KoModalWindow::ProcessWindowMessage(window, msg, wParam, lParam, result);
}

void CNotInstalledDlg::OnInitDialog() {
    win::AttachWidget(download_, win::IDOK);
    win::AttachWidget(name_, kIdcNotInstalledName);
    win::AttachWidget(
        link_, kIdcNotInstalledLink,
        [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT& result) {
            // Other messages return false, so the control handles them as usual.
            if (msg != kKoMsgSkinNotify || (wParam != kLinkSetTarget && wParam != kLinkSetLabel))
                return false;
            const auto* text = reinterpret_cast<const wchar_t*>(lParam);
            (wParam == kLinkSetTarget ? linkTarget_ : linkLabel_) = text ? text : L"";
            ShowLink();
            result = 1;
            return true;
        });
    win::ScaledControlFont(nameFont_, kNameScale, name_, kNameWeight);
    // The first rendering uses the label from resources, with no target until the logic sends one.
    ShowLink();
    KoCenterOverOwner(*this);
}

void CNotInstalledDlg::ShowLink() {
    // The label is re-rendered on each target or label change; only the label text shows.
    link_->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(HtmlEscaped(linkLabel_)));
    link_->setToolTip(QString());
}
