// Progress bar on stderr.
#include "progress.h"

#include <unistd.h>

#include "text.h"

namespace {
// Short extractions finish before the bar would be seen; it appears only after this long.
constexpr auto PROGRESS_DELAY = std::chrono::milliseconds(400);
constexpr unsigned BAR_WIDTH = 30;
constexpr size_t LABEL_WIDTH = 36;
}  // namespace

// Workers of a batch draw nothing: their parent owns the terminal.
ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO) == 1 && !OutCapturing()) {}

void ProgressBar::Begin(const std::string& label)
{
    label_ = TerminalSafe(label);
    if (label_.size() > LABEL_WIDTH)
        label_ = "..." + label_.substr(label_.size() - (LABEL_WIDTH - 3));
    start_ = std::chrono::steady_clock::now();
    lastPercent_ = ~0u;
    drawn_ = false;
}

void ProgressBar::End()
{
    if (drawn_) {
        static const char CLEAR[] = "\r\033[K";
        if (write(STDERR_FILENO, CLEAR, sizeof CLEAR - 1) < 0) {
            // Nothing to do about a terminal that went away.
        }
    }
    drawn_ = false;
}

void ProgressBar::Draw(unsigned percent)
{
    if (!enabled_ || percent == lastPercent_)
        return;
    if (!drawn_ && std::chrono::steady_clock::now() - start_ < PROGRESS_DELAY)
        return;
    if (percent > 100)
        percent = 100;
    lastPercent_ = percent;
    unsigned filled = percent * BAR_WIDTH / 100;
    std::string line = "\r" + label_ + " [" + std::string(filled, '#') +
                       std::string(BAR_WIDTH - filled, ' ') + "] " + std::to_string(percent) + "%\033[K";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0)
        return;
    drawn_ = true;
}

int32_t VLD_CALL ProgressBar::Callback(const ProgressRecord* record)
{
    try {
        if (record) {
            uintptr_t user = record->user;
            if (auto* bar = reinterpret_cast<ProgressBar*>(user))
                bar->Draw(record->percent);
        }
    } catch (...) {
        // A bar that cannot be drawn never stops an extraction.
    }
    return 1;
}
