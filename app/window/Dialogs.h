#pragma once
// The window's modal questions and messages, and the desktop's URL handler, behind one
// small interface: the program uses the Qt dialogs, the tests answer in their place.
#include <functional>

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Files to open, in the dialog's order; empty when cancelled. Filter is in the
    // toolkit's form "Description|*.A;*.B|Description|*.C".
    virtual QStringList OpenFiles(QWidget* Parent, const QString& Filter) = 0;
    // The name to save under, empty when cancelled. FilterIndex, counted from 1, is the
    // filter shown first, and gets the chosen one.
    virtual QString SaveFile(QWidget* Parent, const QString& Filter, int& FilterIndex) = 0;
    // A plain message with an OK button.
    virtual void Message(QWidget* Parent, const QString& Text) = 0;
    // An information message with an OK button.
    virtual void Information(QWidget* Parent, const QString& Text) = 0;
    // A question with Yes and No; true for Yes. No is the default answer.
    virtual bool Confirm(QWidget* Parent, const QString& Text) = 0;
    // Hands a web address or a mail link to the desktop.
    virtual bool OpenUrl(const QUrl& Url) = 0;
    // Where the next file dialog starts: in Folder, and a save dialog with Name filled
    // in (either empty: the dialog's own choice).
    virtual void Propose(const QString& Folder, const QString& Name)
    {
        (void)Folder;
        (void)Name;
    }
};

// The toolkit's filter text as Qt name filters, one per pair; each pattern is given in
// upper and lower case, since names here are case-sensitive. LowerFirst puts the lower
// case first: a save dialog gives the name typed the first pattern's extension when the
// type changes, and names are written in lower case.
QStringList QtNameFilters(const QString& Filter, bool LowerFirst = false);

class TQtDialogs : public TDialogs {
public:
    QStringList OpenFiles(QWidget* Parent, const QString& Filter) override;
    QString SaveFile(QWidget* Parent, const QString& Filter, int& FilterIndex) override;
    void Message(QWidget* Parent, const QString& Text) override;
    void Information(QWidget* Parent, const QString& Text) override;
    bool Confirm(QWidget* Parent, const QString& Text) override;
    bool OpenUrl(const QUrl& Url) override;
    void Propose(const QString& Folder, const QString& Name) override
    {
        FFolder = Folder;
        FName = Name;
    }

private:
    QString FFolder;
    QString FName;
};

// The window's dialogs, with word to the window when one has closed: it covered the
// window, and a paused picture must be shown again.
class TNotifyingDialogs : public TDialogs {
public:
    TNotifyingDialogs(TDialogs& AInner, std::function<void()> AClosed) : FInner(AInner), FClosed(std::move(AClosed)) {}
    QStringList OpenFiles(QWidget* Parent, const QString& Filter) override
    {
        return Closed(FInner.OpenFiles(Parent, Filter));
    }
    QString SaveFile(QWidget* Parent, const QString& Filter, int& FilterIndex) override
    {
        return Closed(FInner.SaveFile(Parent, Filter, FilterIndex));
    }
    void Message(QWidget* Parent, const QString& Text) override
    {
        FInner.Message(Parent, Text);
        FClosed();
    }
    void Information(QWidget* Parent, const QString& Text) override
    {
        FInner.Information(Parent, Text);
        FClosed();
    }
    bool Confirm(QWidget* Parent, const QString& Text) override { return Closed(FInner.Confirm(Parent, Text)); }
    bool OpenUrl(const QUrl& Url) override { return FInner.OpenUrl(Url); }
    void Propose(const QString& Folder, const QString& Name) override { FInner.Propose(Folder, Name); }

private:
    template <typename T>
    T Closed(T Value)
    {
        FClosed();
        return Value;
    }
    TDialogs& FInner;
    std::function<void()> FClosed;
};
