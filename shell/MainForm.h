#pragma once
// The main window TForm1: fields, event handlers and the page operations (pages/).
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "storage/Profile.h"
#include "ui_MainForm.h"

// Message-box kinds and button sets.
enum class TMsgKind { Warning, Error, Information };
enum class TMsgButtons { Ok, YesNo };
// Answer values.
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// What a shown box looked like, for a test that answers boxes itself.
struct TMessageBoxRecord {
    std::string text;   // ACP bytes as given
    TMsgKind kind;
    TMsgButtons buttons;
};

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Fields of their own (the controls come from the layout).
    std::array<TProfileEntry, 100> FProfiles{};
    std::string FIniFileName;  // ACP bytes

    // Event handlers.
    void FormCreate();
    void PageControl1Change();
    void BtnSetupClick();
    void BtnCancelClick();
    void BtnResetClick();

    // Page operations (pages/).
    void LoadProfileFile();
    int FindProfileIndex(const std::string& name) const;
    void FillCardList();
    void LoadEasyPage();
    void ApplyEasyPage();
    void LoadDetailPage();
    void ApplyDetailPage();
    void LoadModePage();
    void ApplyModePage();

    // Shows a modal message box; text is ACP bytes. Returns IDOK, IDYES, IDNO or IDCANCEL.
    int ShowMessageBox(const std::string& text, TMsgKind kind, TMsgButtons buttons);

    // Makes a page active without calling PageControl1Change.
    void SetActivePageByProgram(QWidget* page);

    // Test seams: answer message boxes / failure boxes without showing them.
    using MessageBoxHook = std::function<int(const TMessageBoxRecord&)>;
    static void SetMessageBoxHook(MessageBoxHook hook);
    using FailureBoxHook = std::function<void(const std::string& acpText)>;
    static void SetFailureBoxHook(FailureBoxHook hook);
    // Test seam: told the name of each page operation a handler is about to run
    // ("LoadEasyPage", "ApplyModePage", ...).
    using DispatchHook = std::function<void(const std::string& operation)>;
    static void SetDispatchHook(DispatchHook hook);

    // Runs body under the guard: a failure is shown in the failure box and the program
    // goes on.
    static void Guarded(const std::function<void()>& body);
    // The failure box: title "QuillTool 2", stop icon, OK. text is ACP bytes; "." is
    // appended by the rule of the box.
    static void ShowFailureBox(const std::string& acpText);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    friend struct TForm1TestAccess;  // tests reach SetCaptions through it
    void SetCaptions();          // start-up texts from the string table
    void OnTabChanged(int index);
    void CyclePage(int step);
    void UpdateSetupShortcut();
    static void Dispatch(const char* operation);
    bool FProgramPageChange = false;
};

// The one main window.
extern TForm1* Form1;

// Puts an ACP text with "&" accelerators, CR line breaks and tabs on a control.
void SetControlText(QWidget* control, const std::string& acpText);
// ACP <-> QString at the edge.
QString AcpToQString(const std::string& acp);
std::string QStringToAcp(const QString& text);
