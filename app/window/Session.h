#pragma once
// What the window keeps across restarts: the play list with each file's marks and spans,
// and the window's choices, as a small JSON text in the user's data folder.
#include <cstdint>
#include <vector>

#include <QString>

#include "app/window/SpanList.h"

struct TSessionFile {
    QString Path;
    int32_t TrimStart = 0;
    int32_t TrimLength = 0;
    int AudioTrack = 0;
    std::vector<TNamedSpan> Spans;
};

struct TSession {
    std::vector<TSessionFile> Files;
    int SelectedRow = -1;
    TSpanSaveMode SaveMode = TSpanSaveMode::Apart;
    // The save dialog's type, counted from 1 as its filter lists them.
    int SaveType = 1;
    // Files saved at the same time when the whole play list is saved.
    int Jobs = 2;
};

// "session.json" in the application's data folder (under $XDG_DATA_HOME when set).
QString SessionFileName();

QByteArray WriteSession(const TSession& Session);
// False with Error for a text that is not a session; Session is left as it was then.
// Values out of range fall back to their defaults.
bool ReadSession(const QByteArray& Text, TSession& Session, QString& Error);

// The same on a file; a file written half is never left: it goes to a work name first.
bool SaveSession(const QString& FileName, const TSession& Session, QString& Error);
bool LoadSession(const QString& FileName, TSession& Session, QString& Error);
