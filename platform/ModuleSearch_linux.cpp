/*
 * Builds the ordered folder list for loading a module and returns the first folder that holds the
 * named file.
 */
#include "platform/ModuleSearch.h"

#include "platform/FileSystem.h"

std::vector<TPathFileName> ModuleSearchFolders(const TPathFileName& FirstFolder)
{
    std::vector<TPathFileName> folders;
    if (!FirstFolder.empty())
        folders.push_back(IncludeTrailingBackslash(ExpandFileName(FirstFolder)));
    folders.push_back(IncludeTrailingBackslash(GetCurrentDir()));
    const TPathFileName path = GetEnvVar(u"PATH");
    size_t start = 0;
    // The <= lets a trailing ':' yield one last empty piece, which is skipped. For example,
    // "/a::/b" gives "/a/" and "/b/", and an empty PATH adds nothing.
    while (start <= path.size()) {
        size_t end = path.find(u':', start);
        if (end == TPathFileName::npos)
            end = path.size();
        if (end > start)
            folders.push_back(IncludeTrailingBackslash(ExpandFileName(path.substr(start, end - start))));
        start = end + 1;
    }
    return folders;
}

TPathFileName FindModuleFile(const TPathFileName& Name, const TPathFileName& FirstFolder)
{
    for (const TPathFileName& folder : ModuleSearchFolders(FirstFolder))
        if (FileExists(folder + Name))
            return folder + Name;
    return {};
}
