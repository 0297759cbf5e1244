#pragma once
// The application object: its title, the window font's stand-in, and the backstop that
// keeps a failure escaping any event from ending the program.
#include <QApplication>
#include <QFont>
#include <QString>

#include "platform/Env.h"

namespace shell {

class TFormHost;

// The window's font family, as the layout names it.
QString WindowFontFamily();
// The window's font: that family, 12 pixels high. A character it lacks is drawn from
// another font. The message boxes and the drop-down lists use it.
QFont WindowFont();
// The same for the tool's own texts, which the installed font holds every character of:
// no other font is looked up for them (looking up the fallbacks of each script costs more
// than laying the texts out). Where that font is missing, this is WindowFont().
QFont OwnTextFont();

class TApplication : public QApplication {
public:
    // A failure escaping an event is shown in host's failure box, its text in cp.
    TApplication(int& argc, char** argv, platform::CodePage cp, TFormHost& host);
    // Delivers every event under the failure guard.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    platform::CodePage cp_;
    TFormHost& host_;
};

// Once, right after the application object exists: title, font substitution, window icon.
void InitApplication(QApplication& app);

// Creates the one main window on env (its FormCreate runs), shows it and runs the message
// loop. Returns the program's exit status: 0, also when a start-up check ended the program.
// With QUILL_EXIT_AFTER_SHOWN set (benchmarks only), the program writes the monotonic
// clock in nanoseconds to stdout once the window's first paint is done, and ends.
int RunMainForm(QApplication& app, platform::Env& env, TFormHost& host);

// Asks the message loop to end. Queued, so that a request made before the loop runs
// (from FormCreate) ends the loop as soon as it starts.
void RequestApplicationEnd();

}  // namespace shell
