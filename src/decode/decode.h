// Decoding one entry's data: the method table, and the run that moves the stored bytes
// through decryption and a codec into a sink, with the check value of the declared bytes.
// It sees a source of bytes, a method and a sink, nothing of archives or handles.
#pragma once
#include <cstdint>

#include "codecs/codec.h"
#include "codecs/step_driver.h"

// Where the stored bytes come from, in order, an encryption header first.
struct DecodeSource {
    // Puts up to `room` further bytes at `to` and returns how many (0: the bytes have ended),
    // or a negative status.
    int32_t (*read)(void* context, uint8_t* to, uint16_t room);
    // Optional: called after each input pass with the stored bytes taken so far; a nonzero
    // status stops the run with it.
    int32_t (*progress)(void* context, uint32_t bytesTaken);
    void* context;
};

// Where decoded bytes go. write returns the number of bytes taken, or a negative status.
using DecodeSink = StepSink;

// The method of an entry as its archive names it.
struct DecodeMethod {
    int32_t archiveType;
    int32_t methodCode;
    uint16_t variant;
    bool extended;  // the rules of ARCHIVE_OPEN_EXTENDED, which decode more methods
};

struct DecodeJob {
    DecodeMethod method;
    uint32_t storedSize;    // bytes the source holds for the entry, an encryption header included
    uint32_t declaredSize;  // the size the entry declares
    const char* password;   // for data encrypted with the ZIP cipher; null otherwise
    uint32_t cryptCheck;    // the word whose top byte the encryption header ends with
    bool writeSurplus;      // also hand the sink what the codec gives past the declared size
    // The entry's format does not record its size (a CP/M squeezed or crunched file): the
    // declared size is only a cap, and a codec that ends below it is not short. A run that
    // measures the size this way reads outcome.produced.
    bool sizeUnknown;
};

// How the codec's output ended: the facts the entry is judged by.
enum class DecodeEnd : uint8_t {
    Done,       // the codec finished, or its data ended, at or past the declared size
    Short,      // it finished before the declared size
    Over,       // it gave more than STEP_OVERRUN bytes past the declared size
    InputShort, // the stored bytes ended before the codec did
};

struct DecodeOutcome {
    DecodeEnd end;
    uint32_t check;    // the method's check value (MethodInfo::check) of the declared bytes
    uint64_t produced; // bytes the codec gave, surplus included
};

// The codec for a method, or null when the method is not decoded (under these rules).
const CodecType* CodecFind(const DecodeMethod& method);
// The method's name as listings show it ("deflated", "-lh5-", "crunched-6"), the same under
// both rules; "unknown" for a method the table does not hold.
const char* MethodName(int32_t archiveType, int32_t methodCode, uint16_t variant);

// What an entry's check value is computed over.
enum class DecodeCheck : uint8_t {
    Crc,            // CRC-32 (crc32) or CRC-16/ARC of the declared bytes
    Sum16,          // the sum of the declared bytes modulo 2^16
    // CRC-16/XMODEM of every stored byte, those the codec leaves after its end included; a
    // stored entry's codec takes only its declared bytes (the rest is padding).
    CcittOfStored,
};

// What the run needs of a method: its codec and how its data is framed and checked.
struct MethodInfo {
    const CodecType* codec;
    bool crc32;          // checked with CRC-32, else CRC-16 (with DecodeCheck::Crc)
    bool codeWidthByte;  // the data starts with a code-width byte that must be 12
    DecodeCheck check = DecodeCheck::Crc;
};

// Decodes one entry's stored bytes into `sink`. 0 when the codec ran to an end that
// `outcome` describes; otherwise ERR_METHOD, ERR_BAD_PASSWORD, ERR_FORMAT (data too short for
// its encryption header, or a bad code-width byte), ERR_MEMORY, ERR_STALLED, or the status of
// the source, the sink or the progress call.
int32_t DecodeData(const DecodeJob& job, const DecodeSource& source, const DecodeSink& sink, DecodeOutcome* outcome);
// DecodeData for a method already looked up (tests drive scripted codecs through it).
int32_t DecodeWith(const MethodInfo& method, const DecodeJob& job, const DecodeSource& source,
                   const DecodeSink& sink, DecodeOutcome* outcome);
