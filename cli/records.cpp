// The tool's JSON records.
#include "records.h"

#include "names.h"
#include "output.h"
#include "text.h"
#include "vldunarc.h"

std::string ChainText(const Chain& chain)
{
    std::string out;
    for (const std::string& c : chain)
        out += (out.empty() ? "" : " > ") + c;
    return out;
}

nlohmann::json EntryJson(const Chain& chain, const EntryFacts& facts)
{
    Chain full = chain;
    full.push_back(facts.path);
    nlohmann::json j = {{"archive", chain.empty() ? "" : chain.front()},
            {"chain", full},
            {"index", facts.index},
            {"path", facts.path},
            {"pathBytes", HexBytes(facts.rawPath)},
            {"name", facts.nameText},
            {"nameBytes", HexBytes(facts.name)},
            {"directory", facts.IsDirectory()},
            {"method", facts.method},
            {"methodCode", facts.methodCode},
            {"methodVariant", facts.methodVariant},
            {"packedSize", facts.packedSize},
            {"unpackedSize", facts.unpackedSize},
            {"crc", facts.crc},
            {"date", DosDateText(facts.dosDate)},
            {"time", DosTimeText(facts.dosTime)},
            {"attributes", facts.attributes},
            {"encrypted", facts.encrypted}};
    if (!facts.archiveMethod.empty())
        j["archiveMethod"] = facts.archiveMethod;
    if (facts.mtime >= 0)
        j["mtime"] = facts.mtime;
    return j;
}

void RecordWrite(const char* kind, nlohmann::json fields)
{
    fields["record"] = kind;
    JsonLine(fields);
}

void RecordArchiveOpened(const Chain& chain, uint32_t type, uint16_t count, const std::string& commentText)
{
    RecordWrite("archive", {{"archive", chain.front()}, {"chain", chain}, {"type", ArchiveTypeName(type)},
                            {"typeCode", type}, {"comment", commentText}, {"entries", count}});
}

void RecordArchiveFailed(const Chain& chain, const std::string& file, int32_t status, const std::string& error)
{
    RecordWrite("archive", {{"archive", chain.empty() ? file : chain.front()}, {"chain", chain},
                            {"openStatus", StatusName(status)}, {"openStatusCode", status}, {"error", error}});
}

void RecordEntry(const Chain& chain, const EntryFacts& facts, const std::string& status, int32_t statusCode,
                 const std::string* error, const nlohmann::json& extra)
{
    nlohmann::json j = EntryJson(chain, facts);
    j["status"] = status;
    j["statusCode"] = statusCode;
    if (error)
        j["error"] = *error;
    for (const auto& [k, v] : extra.items())
        j[k] = v;
    RecordWrite("entry", std::move(j));
}

void RecordEntryListed(const Chain& chain, const EntryFacts& facts, double ratio)
{
    nlohmann::json j = EntryJson(chain, facts);
    j["ratio"] = ratio;
    RecordWrite("entry", std::move(j));
}

void RecordLimit(const Chain& nestedChain, const std::string& error)
{
    RecordWrite("limit", {{"archive", nestedChain.front()}, {"chain", nestedChain}, {"status", "LIMIT"}, {"error", error}});
}

void RecordResult(const Chain& chain, int32_t result)
{
    const char* name = ScanResultName(result);
    RecordWrite("result", {{"archive", chain.front()}, {"chain", chain}, {"result", *name ? name : "ZPF_UNKNOWN"},
                           {"resultCode", result}});
}

void RecordSummary(nlohmann::json summary, double seconds, int exitCode)
{
    summary["seconds"] = seconds;
    summary["exitCode"] = exitCode;
    RecordWrite("summary", std::move(summary));
}
