// The step driver: one codec call at a time, with carry, the last-input flag, the codec's
// call-again rule, the stall and misreport checks and the declared-size rule.
#include "codecs/step_driver.h"

#include <cstring>

namespace {

bool End(StepDriver& d, StepEnd end, int32_t status = 0)
{
    d.end = end;
    d.status = status;
    d.inPass = false;
    return true;
}

// The codec has finished, or its data has ended: the output must have reached the
// declared size.
bool Finish(StepDriver& d)
{
    if (d.exactSize && d.produced < d.outputLimit) return End(d, StepEnd::SizeShort);
    return End(d, StepEnd::Done);
}

bool PastLimit(const StepDriver& d) { return d.produced >= d.outputLimit; }

}  // namespace

void StepDriverStart(StepDriver& d)
{
    d.end = StepEnd::Running;
    d.status = 0;
    d.produced = 0;
    d.calls = 0;
    d.carry = 0;
    d.avail = 0;
    d.at = 0;
    d.last = false;
    d.inPass = false;
    d.lastOut = 0;
}

bool StepDriverCall(StepDriver& d)
{
    if (d.end != StepEnd::Running) return true;
    if (!d.inPass) {
        const auto room = static_cast<uint16_t>(STEP_INPUT_SIZE - d.carry);
        bool last = false;
        const int32_t n = d.source.read(d.source.context, d.input + d.carry, room, &last);
        if (n < 0) return End(d, StepEnd::Failed, n);
        if (n > room) return End(d, StepEnd::Failed, -1);
        // The archive ended before the entry's data did: a cut archive is never good, even
        // when what is there already reaches the declared size.
        if (n == 0 && room > 0 && !last) return End(d, StepEnd::InputShort);
        d.last = last;
        d.avail = static_cast<uint16_t>(d.carry + n);
        d.carry = 0;
        d.at = 0;
        d.inPass = true;
    }

    const uint8_t* in = d.input + d.at;
    if (d.inputView) {
        in = d.inputView(d.viewContext, in, d.avail);
    } else {
        d.input[d.at + d.avail] = 0;  // slack bytes: read maybe, never used
        d.input[d.at + d.avail + 1] = 0;
    }
    uint16_t inCount = d.avail;
    uint16_t outCount = d.room;
    ++d.calls;
    const bool done = d.codec->step(in, &inCount, d.output, &outCount, d.state, d.last ? 1 : 0) != 0;
    if (inCount > d.avail || outCount > d.room) return End(d, StepEnd::Misreport);
    // A full buffer the codec cannot use, or a last input it does not finish, is a stall; a
    // codec that says done is finished, not stalled. Choice: past the declared size a stall
    // ends the entry like its data ending, since nothing more would be written.
    if (!done && inCount == 0 && outCount == 0 && (d.last || d.avail == STEP_INPUT_SIZE))
        return PastLimit(d) ? Finish(d) : End(d, StepEnd::Stalled);

    // Output up to the declared size is written; beyond it the codec is stepped on (writing
    // only with writeSurplus), and a good entry gives at most STEP_OVERRUN further bytes.
    const uint64_t writeLimit = d.outputLimit + (d.writeSurplus ? STEP_OVERRUN : 0);
    uint64_t toWrite = 0;
    if (d.produced < writeLimit) toWrite = writeLimit - d.produced;
    if (toWrite > outCount) toWrite = outCount;
    d.produced += outCount;
    d.lastOut = outCount;
    if (toWrite > 0) {
        const auto count = static_cast<uint16_t>(toWrite);
        const int32_t w = d.sink.write(d.sink.context, d.output, count);
        if (w != count) return End(d, StepEnd::Failed, w < 0 ? w : -1);  // a short write fails
    }
    if (d.produced > d.outputLimit && d.produced - d.outputLimit > STEP_OVERRUN) return End(d, StepEnd::SizeOver);
    d.avail = static_cast<uint16_t>(d.avail - inCount);
    d.at = static_cast<uint16_t>(d.at + inCount);
    if (done) return Finish(d);

    const bool again = d.codec->callRule == CallRule::WhileGroup ? (d.avail > 0 && outCount > 0) : d.last;
    if (again) return false;

    // The pass ends: unconsumed bytes move to the front of the buffer for the next one.
    d.inPass = false;
    if (d.avail > 0) {
        std::memmove(d.input, d.input + d.at, d.avail);
        d.carry = d.avail;
    }
    if (!d.last && d.source.passEnd) {
        if (const int32_t st = d.source.passEnd(d.source.context); st != 0) return End(d, StepEnd::Failed, st);
    }
    if (d.last && outCount == 0) return Finish(d);  // the data has ended
    return false;
}

StepEnd StepDriverRun(StepDriver& d)
{
    StepDriverStart(d);
    while (!StepDriverCall(d)) {
    }
    return d.end;
}
