/*
 * Puts the dialog interface onto Qt. File dialogs take their name filters from the toolkit's
 * filter text through QtNameFilters. Messages and questions go to QMessageBox with the application
 * name as title and their line breaks turned into line feeds, and addresses go to
 * QDesktopServices. The folder and name given to Propose stay in FFolder and FName and start every
 * later file dialog until Propose is called again.
 */
#include "app/window/Dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QSet>

QStringList QtNameFilters(const QString& Filter, bool LowerFirst)
{
    const QStringList parts = Filter.split('|');
    QStringList filters;
    // Walks the text in description and pattern pairs; a last description without patterns is
    // dropped. "Video|*.MP4;*.avi" gives "Video (*.MP4 *.mp4 *.avi *.AVI)", and with LowerFirst
    // "Video (*.mp4 *.MP4 *.avi *.AVI)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        QSet<QString> seen;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            for (const QString& form : {LowerFirst ? p.toLower() : p, p.toLower(), p.toUpper()}) {
                // The set keeps each form once per filter, so a pattern already in one case, or
                // named twice, is not repeated.
                if (!seen.contains(form)) {
                    seen.insert(form);
                    patterns << form;
                }
            }
        }
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(' '));
    }
    return filters;
}

QStringList TQtDialogs::OpenFiles(QWidget* Parent, const QString& Filter)
{
    QFileDialog dialog(Parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!FFolder.isEmpty())
        dialog.setDirectory(FFolder);
    dialog.setNameFilters(QtNameFilters(Filter));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString TQtDialogs::SaveFile(QWidget* Parent, const QString& Filter, int& FilterIndex)
{
    QFileDialog dialog(Parent);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The window asks about the name it will really write, which may differ from the
    // one typed here (the extension follows the type).
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = QtNameFilters(Filter, true);
    dialog.setNameFilters(filters);
    // An index outside the filters leaves Qt's first filter selected.
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[FilterIndex - 1]);
    if (!FFolder.isEmpty())
        dialog.setDirectory(FFolder);
    if (!FName.isEmpty())
        dialog.selectFile(FName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // indexOf gives -1 for a filter not in the list, which is stored as 1.
    FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (FilterIndex < 1)
        FilterIndex = 1;
    return dialog.selectedFiles().first();
}

namespace {
// The window's texts break lines the way its first platform did ("\r\n", and "\r\r"
// before a closing sentence); the message box wants plain line feeds.
QString DisplayText(QString Text)
{
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The pairs go first, so each becomes one line feed; each lone carriage return left, as in
    // "\r\r", then makes its own.
    Text.replace('\r', '\n');
    return Text;
}
} // namespace

void TQtDialogs::Message(QWidget* Parent, const QString& Text)
{
    QMessageBox::information(Parent, QApplication::applicationName(), DisplayText(Text));
}

void TQtDialogs::Information(QWidget* Parent, const QString& Text)
{
    QMessageBox::information(Parent, QApplication::applicationName(), DisplayText(Text), QMessageBox::Ok);
}

bool TQtDialogs::Confirm(QWidget* Parent, const QString& Text)
{
    // No is the default button, so Enter answers No; any answer but Yes gives false.
    return QMessageBox::question(Parent, QApplication::applicationName(), DisplayText(Text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool TQtDialogs::OpenUrl(const QUrl& Url)
{
    return QDesktopServices::openUrl(Url);
}
