// dos_time.cpp -- MS-DOS date and time fields.

#include <ctime>

#include "zipformat.h"

namespace quarrion::zip {
namespace {

std::tm dos_fields(uint16_t date, uint16_t time) {
    std::tm tm{};
    // The time word keeps seconds halved in bits 0-4, minutes in bits 5-10 and hours in bits
    // 11-15, so time 0x6000 decodes to hour 12, minute 0, second 0.
    tm.tm_sec = 2 * (time & 0x1f);
    tm.tm_min = (time >> 5) & 0x3f;
    tm.tm_hour = (time >> 11) & 0x1f;
    tm.tm_mday = date & 0x1f;
    // Stored months run 1-12 while std::tm counts 0-11, and stored years count from 1980 while
    // tm_year counts from 1900.
    tm.tm_mon = ((date >> 5) & 0x0f) - 1;
    tm.tm_year = 80 + (date >> 9);
    return tm;
}

} // namespace

int64_t dos_to_unix_local(uint16_t date, uint16_t time) {
    std::tm tm = dos_fields(date, time);
    // A value of -1 lets mktime decide whether daylight saving was in force at that local time.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

int64_t dos_to_unix_utc(uint16_t date, uint16_t time) {
    std::tm tm = dos_fields(date, time);
    return static_cast<int64_t>(timegm(&tm));
}

DosDateTime unix_to_dos_utc(int64_t seconds) {
    // 1980-01-01 00:00:00 UTC and 2107-12-31 23:59:58 UTC.
    constexpr int64_t kFirst = 315532800;
    constexpr int64_t kLast = 4354819198;
    // Clamping keeps tm_year - 80 within 0..127, so the year fits the seven bits above bit 9.
    if (seconds < kFirst) {
        seconds = kFirst;
    } else if (seconds > kLast) {
        seconds = kLast;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    DosDateTime out;
    out.date =
        static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Halving drops odd seconds: second 59 is stored as 29 and reads back as 58.
    out.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
    return out;
}

} // namespace quarrion::zip
