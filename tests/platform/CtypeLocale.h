#pragma once
// Switches LC_CTYPE for one test and puts the previous setting back, so that the
// 8-bit name rules can be checked under a plain and under a UTF-8 character set.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TCtypeLocale {
public:
    explicit TCtypeLocale(const char* Name, const std::string& Folder = {})
    {
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        FOld = old ? old : "C";
        // A locale of our own making is found through LOCPATH, which is read when the
        // locale is loaded; left set, it would hide the system's locales from later tests.
        if (!Folder.empty())
            ::setenv("LOCPATH", Folder.c_str(), 1);
        FOk = std::setlocale(LC_CTYPE, Name) != nullptr;
        if (!Folder.empty())
            ::unsetenv("LOCPATH");
    }
    ~TCtypeLocale() { std::setlocale(LC_CTYPE, FOld.c_str()); }
    TCtypeLocale(const TCtypeLocale&) = delete;
    TCtypeLocale& operator=(const TCtypeLocale&) = delete;
    bool Ok() const { return FOk; }

private:
    std::string FOld;
    bool FOk = false;
};

// A locale whose character set is 8-bit (ISO-8859-1), as older systems and archives use.
// Few machines have one ready, so it is made once per process with localedef into a
// folder of its own; Folder is empty when it cannot be made (no localedef, no sources).
struct TLatin1Locale {
    std::string Name = "en_US.ISO-8859-1";
    std::string Folder;

    static const TLatin1Locale& Get()
    {
        static const TLatin1Locale made = Make();
        static const TFolderRemover remover{made.Folder};
        return made;
    }

private:
    struct TFolderRemover {
        std::string Folder;
        ~TFolderRemover()
        {
            std::error_code ignored;
            if (!Folder.empty())
                std::filesystem::remove_all(Folder, ignored);
        }
    };

    static TLatin1Locale Make()
    {
        TLatin1Locale locale;
        std::string folder = (std::filesystem::temp_directory_path() / "ondrix-locale-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            return locale;
        const std::string command = "localedef -i en_US -f ISO-8859-1 '" + folder + "/" + locale.Name + "' >/dev/null 2>&1";
        // localedef warns about details of the sources and still makes the locale.
        (void)std::system(command.c_str());
        if (std::filesystem::exists(folder + "/" + locale.Name))
            locale.Folder = folder;
        else
            std::filesystem::remove_all(folder);
        return locale;
    }
};
