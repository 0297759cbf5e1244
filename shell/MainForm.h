#pragma once
// The main window TForm1: its controls, event handlers, message boxes and the failure guard.
// The page operations are pages::TPages'; the window forwards them under their own names
// and is their TPageView.
#include <QCollator>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "pages/Pages.h"
#include "platform/Env.h"
#include "ui_MainForm.h"

namespace shell {

using pages::TMsgButtons;
using pages::TMsgKind;

// What a box looked like.
struct TMessageBoxRecord {
    std::string text;  // ACP bytes as given
    TMsgKind kind;
    TMsgButtons buttons;
};

// What the window takes from around it: the boxes it shows, the end of the program, and a
// word before each page operation. The program's own shows real boxes; a test derives its
// own to answer and record them.
class TFormHost {
public:
    virtual ~TFormHost() = default;
    // Shows a modal box over owner; returns pages::kIdOk, kIdYes, kIdNo or kIdCancel.
    virtual int ShowMessageBox(QWidget* owner, const TMessageBoxRecord& box, platform::CodePage cp);
    // The failure box: title "QuillTool 2", stop icon, OK. acpText already ends by the box's
    // rule.
    virtual void ShowFailureBox(const std::string& acpText, platform::CodePage cp);
    // Asks the message loop to end; queued, so that a request made before the loop runs
    // ends it as soon as it starts.
    virtual void RequestEnd();
    // Told the name of each page operation a handler is about to run ("LoadEasyPage", ...).
    virtual void Dispatching(const char* operation) { static_cast<void>(operation); }
};

// Runs body; a failure escaping it is handed to failed as its message (ACP bytes), and
// nothing escapes.
void RunGuarded(const std::function<void()>& body, platform::CodePage cp,
                const std::function<void(const std::string& acpText)>& failed);

class TForm1 : public QWidget, private Ui::TForm1, private pages::TPageView {
    Q_OBJECT
    platform::Env& FEnv;
    TFormHost& FHost;
    pages::TPages FPages;

public:
    // Builds the window and runs FormCreate while it is still hidden.
    TForm1(platform::Env& env, TFormHost& host, QWidget* parent = nullptr);
    ~TForm1() override;

    // Event handlers.
    void FormCreate();
    void PageControl1Change();
    void BtnSetupClick();
    void BtnCancelClick();
    void BtnResetClick();

    // Page operations.
    void LoadProfileFile() { FPages.LoadProfileFile(); }
    int FindProfileIndex(const std::string& name) const { return FPages.FindProfileIndex(name); }
    void FillCardList() { FPages.FillCardList(); }
    void LoadEasyPage() { FPages.LoadEasyPage(); }
    void ApplyEasyPage() { FPages.ApplyEasyPage(); }
    void LoadDetailPage() { FPages.LoadDetailPage(); }
    void ApplyDetailPage() { FPages.ApplyDetailPage(); }
    void LoadModePage() { FPages.LoadModePage(); }
    void ApplyModePage() { FPages.ApplyModePage(); }

    // Their fields.
    std::array<storage::TProfileEntry, storage::kProfileCount>& FProfiles;
    std::string& FIniFileName;  // ACP bytes

    // Shows a modal message box through the host; text is ACP bytes.
    int ShowMessageBox(const std::string& text, TMsgKind kind, TMsgButtons buttons) override;
    // Runs body under the guard: a failure is shown in the failure box and the program goes on.
    void Guarded(const std::function<void()>& body);
    // The failure box; "." is appended by the rule of the box.
    void ShowFailureBox(const std::string& acpText);

    // Makes a page active without calling PageControl1Change.
    void SetActivePageByProgram(QWidget* page);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    friend struct TForm1TestAccess;  // tests reach the controls and SetCaptions through it

    // TPageView
    QComboBox* List(pages::TListId list) const;
    QAbstractButton* Check(pages::TCheckId check) const;
    std::vector<std::string> Items(pages::TListId list) const override;
    void AppendItems(pages::TListId list, const std::vector<std::string>& items) override;
    void InsertItem(pages::TListId list, int position, const std::string& item) override;
    int ItemIndex(pages::TListId list) const override;
    void SetItemIndex(pages::TListId list, int index) override;
    int CompareNames(const std::string& a, const std::string& b) const override;
    bool Checked(pages::TCheckId check) const override;
    void SetChecked(pages::TCheckId check, bool checked) override;
    void Close() override { close(); }

    void SetCaptions();  // start-up texts from the string table
    void PutLayoutTexts();  // the layout's texts by the display rules, where SetCaptions did not run
    void OnTabChanged(int index);
    void CyclePage(int step);
    void UpdateSetupShortcut();
    // The operations of the page on view.
    const pages::TPageOperations* CurrentPageOperations() const;

    bool FProgramPageChange = false;
    bool FCaptionsSet = false;
    mutable std::unique_ptr<QCollator> FCollator;  // the card list's order, made at first use
};

// Puts an ACP text with "&" accelerators, CR line breaks and tabs on a control.
void SetControlText(QWidget* control, const std::string& acpText, platform::CodePage cp);

}  // namespace shell
