#include "ops/listing/exclude_filter.h"

#include "util/text_utils.h"

wxString Excluded_Line(int count)
{
    return wxString::Format(wxT("\r除外: %d 件\n"), count);
}

wxString Bad_Patterns_Line(const wxString& why)
{
    wxString text = Log_Safe(why);
    text.Replace(wxT("\n"), wxT("\n          "));
    return wxT("\r警告: 除外パターンを無視します: ") + text + wxT("\n");
}

std::string Rel_Path_Of(const std::vector<std::string>& names_from_root)
{
    std::string rel;
    for (size_t i = 1; i < names_from_root.size(); ++i) rel = Rel_Join(rel, names_from_root[i]);
    return rel;
}

std::string Rel_Join(const std::string& dir_rel, const std::string& name)
{
    if (dir_rel.empty()) return name;
    std::string rel;
    rel.reserve(dir_rel.size() + 1 + name.size());
    rel += dir_rel;
    if (rel.back() != '/') rel += '/';
    rel += name;
    return rel;
}

int Drop_Excluded(const Exclude_RULES& rules, const std::string& dir_rel, std::vector<Dir_Entry>& entries,
                  std::vector<Entry_STAT>* stats)
{
    if (rules.Empty()) return 0;
    size_t out = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (rules.Excluded(dir_rel, entries[i].m_Bytes, entries[i].m_Is_Dir)) continue;
        if (out != i) {
            entries[out] = std::move(entries[i]);
            if (stats && i < stats->size()) (*stats)[out] = (*stats)[i];
        }
        ++out;
    }
    const int dropped = (int)(entries.size() - out);
    entries.resize(out);
    if (stats && stats->size() > out) stats->resize(out);
    return dropped;
}
