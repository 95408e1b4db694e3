/*
 * Wraps the SANE C library around one scanner handle. A process-wide count, guarded by a mutex,
 * calls sane_init when the first SaneDevice is built and sane_exit when the last one is destroyed,
 * and it records the library version. ListDevices and Open pick a device. Options copies each
 * descriptor out of backend memory into an OptionInfo, converting fixed-point numbers to double
 * and capping list lengths. Value and SetValue convert between option words and text using those
 * descriptors. Start, GetParameters and Read pass straight through to the handle and return
 * SANE_STATUS_INVAL when no device is open, while Cancel then does nothing.
 */
#include "SaneDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sanectl {

// Written only by the constructor that initialises the library, so it reads 0 until some device
// object has been made.
std::atomic<int> SaneDevice::version_{0};

namespace {

// g_users counts the live SaneDevice objects. g_initLock guards it so that sane_init and sane_exit
// run only at the edges of that count.
std::mutex g_initLock;
int g_users = 0;

// Fixed-point words go through SANE_UNFIX. Every other type is taken as a plain integer word.
double FromWord(SANE_Value_Type type, SANE_Word word) {
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

// Fixed values keep up to four significant digits, so 25.4 gives "25.4" and 123456 gives
// "1.235e+05". Integers print with no fraction.
std::string NumberText(double value, bool fixed) {
    char text[64];
    if (fixed) {
        std::snprintf(text, sizeof text, "%.4g", value);
    } else {
        std::snprintf(text, sizeof text, "%.0f", value);
    }
    return text;
}

}  // namespace

// Numeric and boolean options hold size / sizeof(SANE_Word) words, never fewer than 1. A size of
// 16 with 4-byte words gives 4 values, and a size of 0 still gives 1. Strings, buttons and groups
// count as one value.
int OptionInfo::Count() const {
    if (type == SANE_TYPE_INT || type == SANE_TYPE_FIXED || type == SANE_TYPE_BOOL) {
        return std::max(1, size / static_cast<int>(sizeof(SANE_Word)));
    }
    return 1;
}

// Only the first object in the process initialises SANE and stores its version. Later objects only
// raise the count. No authorisation callback is passed.
SaneDevice::SaneDevice() {
    std::lock_guard<std::mutex> guard(g_initLock);
    if (g_users++ == 0) {
        SANE_Int version = 0;
        sane_init(&version, nullptr);
        version_ = version;
    }
}

// The handle is closed before the count drops, so the sane_exit run by the last object comes after
// that object's handle is gone.
SaneDevice::~SaneDevice() {
    SaneDevice::Close();
    std::lock_guard<std::mutex> guard(g_initLock);
    if (--g_users == 0) {
        sane_exit();
    }
}

// out is cleared first, so it is left empty on a failed status, or on a good status that comes
// with a null list. Null fields become empty strings. SANE_FALSE asks for remote devices as well
// as local ones.
SANE_Status SaneDevice::ListDevices(std::vector<DeviceName>& out) {
    out.clear();
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD || list == nullptr) {
        return status;
    }
    for (const SANE_Device** d = list; *d != nullptr; ++d) {
        auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
        out.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
    }
    return SANE_STATUS_GOOD;
}

// Any open handle is closed first, so a failed open leaves the object closed. name_ keeps the last
// name that opened, which StillThere uses to open the same device again.
SANE_Status SaneDevice::Open(const std::string& name) {
    Close();
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name.c_str(), &handle);
    if (status == SANE_STATUS_GOOD) {
        handle_ = handle;
        name_ = name;
    }
    return status;
}

// Clearing handle_ turns a second call into a no-op.
void SaneDevice::Close() {
    if (handle_ != nullptr) {
        sane_close(handle_);
        handle_ = nullptr;
    }
}

// Option 0 holds the number of options, itself included, so descriptors are read for indexes 1 to
// count - 1. The result is empty when the device is closed or when that first read fails.
std::vector<OptionInfo> SaneDevice::Options() {
    std::vector<OptionInfo> out;
    if (handle_ == nullptr) {
        return out;
    }
    SANE_Int count = 0;
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
        SANE_STATUS_GOOD) {
        return out;
    }
    // A backend's count is outside input: bounded.
    count = std::min<SANE_Int>(count, 4096);
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
        // A null descriptor is skipped, so the indexes in the result can have gaps.
        if (d == nullptr) {
            continue;
        }
        OptionInfo o;
        o.index = i;
        o.name = d->name != nullptr ? d->name : "";
        // An option with no title uses its name as its title.
        o.title = d->title != nullptr ? d->title : o.name;
        o.type = d->type;
        o.unit = d->unit;
        // A negative size becomes 0, which Value then refuses.
        o.size = std::max<SANE_Int>(0, d->size);
        o.cap = d->cap;
        o.constraint = d->constraint_type;
        // The range bounds and step are converted the same way as values, so a fixed range arrives
        // as plain doubles in the option's unit.
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range != nullptr) {
            o.min = FromWord(d->type, d->constraint.range->min);
            o.max = FromWord(d->type, d->constraint.range->max);
            o.quant = FromWord(d->type, d->constraint.range->quant);
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST &&
                   d->constraint.word_list != nullptr) {
            // word_list[0] is the number of words that follow. It is clamped to 0..1024, so at
            // most 1024 words are copied.
            const int n = std::clamp<SANE_Word>(d->constraint.word_list[0], 0, 1024);
            for (int k = 1; k <= n; ++k) {
                o.words.push_back(FromWord(d->type, d->constraint.word_list[k]));
            }
        } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST &&
                   d->constraint.string_list != nullptr) {
            // The list ends at a null pointer, and at most 1024 entries are copied.
            for (int k = 0; k < 1024 && d->constraint.string_list[k] != nullptr; ++k) {
                o.strings.emplace_back(d->constraint.string_list[k]);
            }
        }
        out.push_back(std::move(o));
    }
    return out;
}

std::string SaneDevice::Value(const OptionInfo& option) {
    // The result is empty for a closed device, an unreadable or inactive option, a button or
    // group, or a size outside 1 byte to 1 MiB.
    if (handle_ == nullptr || !option.Readable() || option.type == SANE_TYPE_BUTTON ||
        option.type == SANE_TYPE_GROUP || option.size <= 0 || option.size > (1 << 20)) {
        return {};
    }
    // Two zeroed words are added beyond the size, which covers a size that is not a multiple of
    // the word size. A size of 10 gives 10/4 + 2 = 4 words (16 bytes).
    std::vector<SANE_Word> buffer(static_cast<std::size_t>(option.size) / sizeof(SANE_Word) + 2, 0);
    if (sane_control_option(handle_, option.index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
        SANE_STATUS_GOOD) {
        return {};
    }
    switch (option.type) {
        case SANE_TYPE_BOOL:
            return buffer[0] != 0 ? "true" : "false";
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED: {
            std::string text;
            // Arrays come out comma-separated. Three int words 100, 200 and 300 give
            // "100,200,300".
            for (int k = 0; k < option.Count(); ++k) {
                text += (k > 0 ? "," : "") +
                        NumberText(FromWord(option.type, buffer[static_cast<std::size_t>(k)]),
                                   option.type == SANE_TYPE_FIXED);
            }
            return text;
        }
        case SANE_TYPE_STRING: {
            const char* s = reinterpret_cast<const char*>(buffer.data());
            // The text stops at the first zero byte and is never longer than the option's size.
            return std::string(s, strnlen(s, static_cast<std::size_t>(option.size)));
        }
        default:
            return {};
    }
}

// Parses the text into a buffer laid out for the option's type, then sets it. On any failure it
// returns false with why filled, either by the parse step or from the library's status text.
bool SaneDevice::SetValue(const OptionInfo& option, const std::string& text, std::string& why) {
    if (handle_ == nullptr) {
        why = "the device is not open";
        return false;
    }
    if (!option.Settable()) {
        why = "the option cannot be set now";
        return false;
    }
    std::vector<SANE_Word> buffer(
        static_cast<std::size_t>(std::max(option.size, 4)) / sizeof(SANE_Word) + 2, 0);
    switch (option.type) {
        case SANE_TYPE_BOOL: {
            std::string lower;
            for (char c : text) {
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            // Accepts true/false, yes/no and 1/0 in any letter case.
            if (lower != "true" && lower != "false" && lower != "yes" && lower != "no" &&
                lower != "1" && lower != "0") {
                why = "\"" + text + "\" is not true or false";
                return false;
            }
            buffer[0] =
                (lower == "true" || lower == "yes" || lower == "1") ? SANE_TRUE : SANE_FALSE;
            break;
        }
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED: {
            // One value, or as many as the option holds, separated by commas.
            std::size_t start = 0;
            int k = 0;
            // At most Count() parts are read, and text after that many parts is ignored. strtod
            // accepts leading blanks but the whole part must be consumed, so "1, 2" parses while
            // "1 ,2" fails.
            while (k < option.Count()) {
                const std::size_t comma = text.find(',', start);
                const std::string part = text.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                char* end = nullptr;
                const double v = std::strtod(part.c_str(), &end);
                // Magnitudes above 2e9 are refused so the value fits a 32-bit word. Fixed values
                // above 32767 are refused because SANE_FIX keeps 16 integer bits.
                if (part.empty() || end == part.c_str() || *end != '\0' || !std::isfinite(v) ||
                    std::fabs(v) > 2e9 ||
                    (option.type == SANE_TYPE_FIXED && std::fabs(v) > 32767)) {
                    why = "\"" + text + "\" is not a number";
                    return false;
                }
                // Integers round to the nearest whole number, with 2.5 giving 3. Fixed values are
                // scaled by SANE_FIX.
                buffer[static_cast<std::size_t>(k)] = option.type == SANE_TYPE_FIXED
                                                          ? SANE_FIX(v)
                                                          : static_cast<SANE_Word>(std::lround(v));
                ++k;
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            // A single value given for an array fills it.
            for (int j = k; j < option.Count(); ++j) {
                buffer[static_cast<std::size_t>(j)] = buffer[0];
            }
            break;
        }
        case SANE_TYPE_STRING: {
            // The text plus its zero byte must fit in size bytes, so a size of 8 takes at most 7
            // characters.
            if (static_cast<int>(text.size()) + 1 > option.size) {
                why = "\"" + text + "\" is longer than the option allows";
                return false;
            }
            std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
            break;
        }
        // A button carries no value, and null is passed for it below.
        case SANE_TYPE_BUTTON:
            break;
        default:
            why = "the option holds no value";
            return false;
    }
    SANE_Int info = 0;
    const SANE_Status status =
        sane_control_option(handle_, option.index, SANE_ACTION_SET_VALUE,
                            option.type == SANE_TYPE_BUTTON ? nullptr : buffer.data(), &info);
    if (status != SANE_STATUS_GOOD) {
        why = StatusText(status);
        return false;
    }
    return true;
}

SANE_Status SaneDevice::Start() {
    return handle_ != nullptr ? sane_start(handle_) : SANE_STATUS_INVAL;
}

SANE_Status SaneDevice::GetParameters(SANE_Parameters& parameters) {
    return handle_ != nullptr ? sane_get_parameters(handle_, &parameters) : SANE_STATUS_INVAL;
}

// length is clamped to 0..max, so a count the backend reports out of range is never passed on. The
// status comes back unchanged, with length 0 when the device is closed.
SANE_Status SaneDevice::Read(std::uint8_t* buffer, int max, int& length) {
    SANE_Int n = 0;
    const SANE_Status status =
        handle_ != nullptr ? sane_read(handle_, buffer, max, &n) : SANE_STATUS_INVAL;
    length = std::clamp<SANE_Int>(n, 0, max);
    return status;
}

void SaneDevice::Cancel() {
    if (handle_ != nullptr) {
        sane_cancel(handle_);
    }
}

std::string SaneDevice::StatusText(SANE_Status status) {
    const char* text = sane_strstatus(status);
    // Falls back to "status N" when the library gives no text.
    return text != nullptr ? text : "status " + std::to_string(static_cast<int>(status));
}

}  // namespace sanectl
