#include "model/pair_state.h"

Pair_OPTIONS Pair_STATE::Options() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Options;
}

void Pair_STATE::Set_Options(const Pair_OPTIONS& options)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Options = options;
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
    return rule;
}
