#include "model/pair_state.h"

#include "util/fs_names.h"

Pair_OPTIONS Pair_STATE::Options() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Options;
}

void Pair_STATE::Set_Options(const Pair_OPTIONS& options)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Options = options;
    // The command line's options are laid over every new set, so new settings can't drop them.
    m_Options.Add(m_Extra);
}

void Pair_STATE::Set_Command_Line(const Pair_OPTIONS& extra)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Extra = extra;
    m_Options.Add(m_Extra);
}

void Pair_STATE::Set_Grain(int side, const std::string& root, const Time_GRAIN& grain)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Root[side & 1] = root;
    m_Grain[side & 1] = grain;
}

bool Pair_STATE::Grain(int side, const std::string& root, Time_GRAIN& grain) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A grain counts only for the root it was measured on. On false the caller's grain is left
    // untouched.
    if (m_Root[side & 1] != root || m_Grain[side & 1].m_From == Time_GRAIN::k_Unknown) return false;
    grain = m_Grain[side & 1];
    return true;
}

Compare_RULE Pair_STATE::Rule() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Make_Rule(g_DeadBand_Sec, m_Options, m_Grain);
}

Compare_RULE Make_Rule(int band_sec, const Pair_OPTIONS& options, const Time_GRAIN grain[2])
{
    Compare_RULE rule(band_sec);
    rule.m_Hour_Shift = options.m_Ignore_Hour_Shift;
    for (int s = 0; s < 2; ++s) {
        const int64_t ms = grain[s].m_Grain_Ns / 1000000;
        rule.m_Grain_Ms[s] = ms > 1 ? ms : 1;
    }
    rule.m_Dst_Max_Sec = grain[1].m_Max_Sec;
    rule.m_Dst_Min_Sec = grain[1].m_Min_Sec;
    rule.m_Dst_Offset_Sec = grain[1].m_Offset_Sec;
    rule.m_Size_Only = grain[0].m_No_Times || grain[1].m_No_Times;
    return rule;
}

std::shared_ptr<const Exclude_RULES> Pair_STATE::Excludes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int case_rule = g_Case_Sensitive != 0;
    if (m_Rules_Case == case_rule && m_Rules_Of == m_Options.m_Excludes) return m_Rules;
    m_Rules_Of = m_Options.m_Excludes;
    m_Rules_Case = case_rule;
    // Only this reference is dropped; callers still holding the former rules keep them alive.
    m_Rules.reset();
    m_Rules_Problem.clear();
    std::vector<std::string> patterns;
    for (const wxString& p : m_Options.m_Excludes) patterns.push_back(To_FS(p));
    auto rules = std::make_shared<Exclude_RULES>();
    // A bad pattern is dropped, the others still apply: leaving everything in would expose
    // what the user meant to keep out.
    for (;;) {
        wxString error;
        size_t bad = 0;
        if (patterns.empty() || rules->Compile(patterns, case_rule != 0, &error, &bad)) break;
        if (!m_Rules_Problem.empty()) m_Rules_Problem += wxT("\n");
        m_Rules_Problem += error;
        // The index refers to the list as already shortened. Every failed turn removes one
        // pattern, so the loop ends at the latest when none is left.
        patterns.erase(patterns.begin() + (std::ptrdiff_t)(bad < patterns.size() ? bad : 0));
    }
    if (!patterns.empty()) m_Rules = rules;
    return m_Rules;
}

wxString Pair_STATE::Exclude_Problem() const
{
    // Brings the problem text up to date. It has to run before the lock is taken, because it locks
    // the same non-recursive mutex itself.
    Excludes();
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Rules_Problem;
}
