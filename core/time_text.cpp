/*
 * Builds the time text from fixed English day and month names and zero-padded numeric fields, so
 * the result never depends on the locale.
 */
#include "core/time_text.h"

namespace {

const char* const weekday_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void append_two_digits(std::string& out, int value)
{
    // Right only for values 0 to 99, which the day, hour, minute and second fields stay within; a
    // day of 7 gives "07" and a second of 60 gives "60".
    out += char('0' + value / 10);
    out += char('0' + value % 10);
}

}  // namespace

void append_time_text(std::string& out, std::time_t when)
{
    // ctime pads the day with a blank and follows the locale's names; this text must not.
    std::tm local{};
    localtime_r(&when, &local);
    out += weekday_names[local.tm_wday];
    out += ' ';
    out += month_names[local.tm_mon];
    out += ' ';
    append_two_digits(out, local.tm_mday);
    out += ' ';
    append_two_digits(out, local.tm_hour);
    out += ':';
    append_two_digits(out, local.tm_min);
    out += ':';
    append_two_digits(out, local.tm_sec);
    out += ' ';
    out += std::to_string(local.tm_year + 1900);
    out += '\n';
}
