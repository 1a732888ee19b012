/*
 * Turns the benchmark's rows into three printouts on stdout: a CSV, a readable table and a
 * per-block ratio summary. Each printer tests available, then checked, then comparable() before it
 * prints figures, so neither an unavailable engine nor a failed offline check contributes numbers.
 * comparable() rests on pacedFailure(), whose reasons come from the paced error and the overrun
 * count, and the table and the summary use it to keep failed rows out of every ratio. Rows are
 * matched by block size and by engine name carrying the instance suffix from withInstances.
 */
#include "BenchReport.h"

#include <cstdio>
#include <map>
#include <utility>

namespace
{
    // "%.*f" takes the precision at run time; formatted (1.2345, 2) gives "1.23", and snprintf
    // cuts anything past 63 characters.
    std::string formatted (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return text;
    }

    // A negative floorPercent (no FFT plan) becomes an empty field rather than a negative number.
    std::string floorText (const BenchRow& row, int decimals)
    {
        return row.floorPercent >= 0.0 ? formatted (row.floorPercent, decimals) : std::string();
    }

    // Marks a row whose paced run failed, in the table's engine column.
    const std::string failedMark = " !";
}

std::string BenchRow::pacedFailure() const
{
    // A row that failed the offline check gets no paced reasons here; comparable() still excludes
    // it through checked.
    if (! checked)
        return {};
    std::string reasons;
    if (pacedError > benchCheckTolerance)
    {
        char text[96];
        std::snprintf (text, sizeof (text), "paced error %.3g of peak, above the check's %.0e", pacedError, benchCheckTolerance);
        reasons = text;
    }
    // Both reasons can apply, and the second is joined with "; " only when the first was set.
    if (threads == 0 && overruns > 0)
        reasons += (reasons.empty() ? "" : "; ") + std::string ("no thread of its own ran while ") + std::to_string (overruns)
                   + " blocks were late: its workers never ran, so its cpu leaves their work out";
    return reasons;
}

std::string withInstances (const std::string& engine, std::size_t instances)
{
    // withInstances ("ostrafen", 4) gives "ostrafen-x4"; one instance keeps the bare name,
    // matching InstancesPeer::name.
    return instances > 1 ? engine + "-x" + std::to_string (instances) : engine;
}

void printCsv (const std::vector<BenchRow>& rows, int loadThreads, const std::string& audioPolicy)
{
    std::printf ("engine,block,cpu_percent,p50_percent,p99_percent,max_percent,overruns,max_error,"
                 "floor_percent,instances,threads,mb_per_instance,load_threads,audio_policy\n");
    // The run's load thread count and audio policy are repeated on every row as the last two
    // columns.
    const std::string conditions = std::to_string (loadThreads) + "," + audioPolicy;
    for (const auto& row : rows)
    {
        // Short form for unavailable or unchecked rows: the timing, overrun, thread and memory
        // fields stay empty so the row still has 14 columns, and max_error holds the offline check
        // error (only when available).
        if (! row.available || ! row.checked)
        {
            std::printf ("%s,%u,,,,,,%s,%s,%zu,,,%s\n", row.engine.c_str(), row.block,
                         row.available ? formatted (row.checkError, 9).c_str() : "", floorText (row, 3).c_str(), row.instances,
                         conditions.c_str());
            continue;
        }
        // For checked rows max_error holds the paced error, not the offline check error printed in
        // the short form.
        std::printf ("%s,%u,%.3f,%.3f,%.3f,%.3f,%llu,%.3g,%s,%zu,%ld,%.1f,%s\n", row.engine.c_str(), row.block, row.cpuPercent, row.p50,
                     row.p99, row.max, static_cast<unsigned long long> (row.overruns), row.pacedError, floorText (row, 3).c_str(),
                     row.instances, row.threads, row.megabytesPerInstance, conditions.c_str());
    }
}

void printTable (const std::vector<BenchRow>& rows)
{
    std::printf ("%-20s %6s %8s %8s %8s %8s %8s %9s %11s %11s %12s %12s %8s %8s\n", "engine", "block", "cpu %", "floor %", "p50 %", "p99 %",
                 "max %", "overruns", "check err", "paced err", "p99/zita", "cpu/zita", "threads", "MB/inst");

    // zita-convolver's row of the same block and instance count, when it is a basis for ratios.
    std::map<std::pair<uint32_t, std::size_t>, const BenchRow*> zita;
    // Only a comparable zita row becomes a basis, keyed by block and instance count, so
    // "zita-convolver-x4" at block 256 pairs only with 4-instance rows at block 256.
    for (const auto& row : rows)
        if (row.engine == withInstances ("zita-convolver", row.instances) && row.comparable())
            zita[{ row.block, row.instances }] = &row;

    // Failed rows are kept so their reasons can be printed after the table.
    std::vector<const BenchRow*> failed;
    for (const auto& row : rows)
    {
        if (! row.available)
        {
            std::printf ("%-20s %6u   (no zero-latency configuration at this block size)\n", row.engine.c_str(), row.block);
            continue;
        }
        if (! row.checked)
        {
            std::printf ("%-20s %6u   FAILED the reference check: error %.3g of peak; figures withheld\n", row.engine.c_str(), row.block,
                         row.checkError);
            continue;
        }

        std::string p99Ratio = "-", cpuRatio = "-";
        // Ratios need both this row and its zita basis to be comparable; zita's own row is
        // compared with itself.
        if (auto found = zita.find ({ row.block, row.instances }); found != zita.end() && row.comparable())
        {
            p99Ratio = formatted (row.p99 / found->second->p99, 2);
            cpuRatio = formatted (row.cpuPercent / found->second->cpuPercent, 2);
        }
        if (! row.comparable())
            failed.push_back (&row);
        // A non-comparable row stays in the table but carries the " !" mark.
        const std::string engine = row.comparable() ? row.engine : row.engine + failedMark;
        const std::string floor = row.floorPercent >= 0.0 ? floorText (row, 2) : "-";
        std::printf ("%-20s %6u %8.2f %8s %8.2f %8.2f %8.2f %9llu %11.2g %11.2g %12s %12s %8ld %8.1f\n", engine.c_str(), row.block,
                     row.cpuPercent, floor.c_str(), row.p50, row.p99, row.max, static_cast<unsigned long long> (row.overruns),
                     row.checkError, row.pacedError, p99Ratio.c_str(), cpuRatio.c_str(), row.threads, row.megabytesPerInstance);
    }

    // substr (1) drops the mark's leading space, so each note begins with "!".
    for (const auto* row : failed)
        std::printf ("%s %s at block %u failed its exactness check when paced (%s); left out of the ratios.\n",
                     failedMark.substr (1).c_str(), row->engine.c_str(), row->block, row->pacedFailure().c_str());
}

void printRatios (const std::vector<BenchRow>& rows, const std::vector<uint32_t>& blockSizes, std::size_t instances)
{
    // Returns the first comparable row of that name and block; a failed row yields nullptr and so
    // prints "-".
    const auto find = [&] (const std::string& engine, uint32_t block) -> const BenchRow*
    {
        for (const auto& row : rows)
            if (row.engine == engine && row.block == block && row.comparable())
                return &row;
        return nullptr;
    };
    // A pointer to member lets one lambda serve p99, max and cpuPercent; a zero or negative
    // denominator prints "-".
    const auto ratio = [] (const BenchRow* a, const BenchRow* b, double BenchRow::*figure)
    { return a != nullptr && b != nullptr && b->*figure > 0.0 ? formatted (a->*figure / b->*figure, 2) : std::string ("-"); };

    std::printf ("Ratios of ostrafen (below 1: ostrafen lower; \"-\": a figure is missing or its row failed)\n%6s %12s %12s %12s %12s\n",
                 "block", "p99/zita", "max/zita", "cpu/zita", "cpu/floor");
    for (const uint32_t block : blockSizes)
    {
        const BenchRow* ours = find (withInstances ("ostrafen", instances), block);
        const BenchRow* zita = find (withInstances ("zita-convolver", instances), block);
        // The floor is -1 when there is no FFT plan, and the > 0 test turns that into "-"; cpu 3.0
        // % over a floor of 1.5 % prints "2.00".
        const std::string overFloor =
            ours != nullptr && ours->floorPercent > 0.0 ? formatted (ours->cpuPercent / ours->floorPercent, 2) : std::string ("-");
        std::printf ("%6u %12s %12s %12s %12s\n", block, ratio (ours, zita, &BenchRow::p99).c_str(),
                     ratio (ours, zita, &BenchRow::max).c_str(), ratio (ours, zita, &BenchRow::cpuPercent).c_str(), overFloor.c_str());
    }
}
