/*
 * Converts a TSession to and from indented JSON and moves it to and from a file. WriteSession
 * writes a version marker, the save mode by name and each file with its spans. ReadSession checks
 * the marker and builds a fresh session, clamping or defaulting each value. It assigns the result
 * to Session only at the end. SaveSession and LoadSession add the file handling and put the file
 * name in front of each error.
 */
#include "app/window/Session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Indexed by the TSpanSaveMode value, so this order must match the enum's: Apart, Joined, CutOut.
const char* const ModeNames[] = {"apart", "joined", "cut-out"};

} // namespace

QString SessionFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/session.json");
}

QByteArray WriteSession(const TSession& Session)
{
    QJsonObject root;
    root["ondrix-session"] = 1;
    root["saveMode"] = ModeNames[static_cast<int>(Session.SaveMode)];
    root["saveType"] = Session.SaveType;
    root["jobs"] = Session.Jobs;
    root["selected"] = Session.SelectedRow;
    QJsonArray files;
    for (const TSessionFile& f : Session.Files) {
        QJsonObject file;
        file["path"] = f.Path;
        file["start"] = f.TrimStart;
        file["length"] = f.TrimLength;
        // Track 0 stands for the first track and is left out, as an open end is below; ReadSession
        // reads both back as their defaults.
        if (f.AudioTrack > 0)
            file["audioTrack"] = f.AudioTrack;
        QJsonArray spans;
        for (const TNamedSpan& s : f.Spans) {
            QJsonObject span;
            span["start"] = s.StartMs;
            if (s.EndMs >= 0)
                span["end"] = s.EndMs;
            if (!s.Name.empty())
                span["name"] = QString::fromStdString(s.Name);
            spans.append(span);
        }
        file["spans"] = spans;
        files.append(file);
    }
    root["files"] = files;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool ReadSession(const QByteArray& Text, TSession& Session, QString& Error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(Text, &parse);
    if (doc.isNull()) {
        Error = parse.errorString();
        return false;
    }
    const QJsonObject root = doc.object();
    // A document that parses as an array fails here too: its object() is empty, so the marker
    // reads 0.
    if (!doc.isObject() || root["ondrix-session"].toInt() != 1) {
        Error = QStringLiteral("not a session of this program");
        return false;
    }
    TSession s;
    const QString mode = root["saveMode"].toString();
    // An unknown or missing mode name leaves the default Apart.
    for (int i = 0; i < 3; ++i)
        if (mode == ModeNames[i])
            s.SaveMode = static_cast<TSpanSaveMode>(i);
    const int type = root["saveType"].toInt(1);
    // A value out of range or missing takes its default: saveType 7 becomes 1, and jobs 0 becomes
    // 2.
    s.SaveType = type >= 1 && type <= 4 ? type : 1;
    const int jobs = root["jobs"].toInt(2);
    s.Jobs = jobs >= 1 && jobs <= 8 ? jobs : 2;
    s.SelectedRow = root["selected"].toInt(-1);
    for (const QJsonValue& v : root["files"].toArray()) {
        const QJsonObject file = v.toObject();
        TSessionFile f;
        f.Path = file["path"].toString();
        if (f.Path.isEmpty())
            continue;
        f.TrimStart = std::max(0, file["start"].toInt());
        f.TrimLength = std::max(0, file["length"].toInt());
        f.AudioTrack = std::max(0, file["audioTrack"].toInt());
        for (const QJsonValue& sv : file["spans"].toArray()) {
            const QJsonObject span = sv.toObject();
            TNamedSpan n;
            n.StartMs = span["start"].toInt(-1);
            // An end that is absent, null or not a number reads as -1, the open end.
            n.EndMs = span.contains("end") && !span["end"].isNull() ? span["end"].toInt(-1) : -1;
            n.Name = span["name"].toString().toStdString();
            // Spans with a missing or negative start are dropped; order and overlap are not
            // checked here, only when the spans are assigned to a TSpanList.
            if (n.StartMs >= 0)
                f.Spans.push_back(n);
        }
        s.Files.push_back(f);
    }
    Session = s;
    return true;
}

bool SaveSession(const QString& FileName, const TSession& Session, QString& Error)
{
    // The folder may not exist on the first save; mkpath's result is not checked, so a failure
    // shows up as the open failing.
    QDir().mkpath(QFileInfo(FileName).absolutePath());
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(WriteSession(Session)) < 0 || !file.commit()) {
        Error = FileName + QStringLiteral(": cannot be written");
        return false;
    }
    return true;
}

bool LoadSession(const QString& FileName, TSession& Session, QString& Error)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Error = FileName + QStringLiteral(": cannot be read");
        return false;
    }
    if (!ReadSession(file.readAll(), Session, Error)) {
        Error = FileName + QStringLiteral(": ") + Error;
        return false;
    }
    return true;
}
