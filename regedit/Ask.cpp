#include "regedit/Ask.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "regedit/Messages.h"
#include "regedit/RegImport.h"

namespace regedit {

namespace {

QString Qs(Msg id) { return QString::fromUtf8(Text(id)); }

}  // namespace

std::string ImportFailedText(const std::string& file, const RegError& error, platform::CodePage acp) {
    return Format(error.storeChanged ? Msg::ImportIncomplete : Msg::ImportFailed,
                  {platform::AcpToUtf8(file, acp), Describe(error)});
}

int AskAndImport(platform::reg::Registry& registry, platform::CodePage acp, const std::string& file,
                 std::string_view bytes) {
    const QString title = Qs(Msg::Title);
    QMessageBox box(QMessageBox::Question, title,
                    QString::fromStdString(Format(Msg::AskImport, {platform::AcpToUtf8(file, acp)})));
    QPushButton* yesButton = box.addButton(Qs(Msg::Yes), QMessageBox::YesRole);
    QPushButton* noButton = box.addButton(Qs(Msg::No), QMessageBox::NoRole);
    // Yes by default, as the platform's editor has it: Reset has already deleted the key
    // the file brings back when this is asked. Esc and the close button decline.
    box.setDefaultButton(yesButton);
    box.setEscapeButton(noButton);
    box.exec();
    if (box.clickedButton() != yesButton) return kExitDeclined;

    RegError error;
    if (ImportText(registry, bytes, &error, acp)) {
        QMessageBox::information(nullptr, title,
                                 QString::fromStdString(Format(Msg::Imported, {platform::AcpToUtf8(file, acp)})));
        return kExitDone;
    }
    QMessageBox::critical(nullptr, title, QString::fromStdString(ImportFailedText(file, error, acp)));
    return kExitFailed;
}

}  // namespace regedit
