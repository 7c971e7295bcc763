#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <string>

#include "core/time_text.h"

namespace {

// Sets the time zone for one test and puts back the one it found.
class time_text : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!saved_)
            return;
        if (had_zone_)
            setenv("TZ", saved_zone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    void use_zone(const char* zone)
    {
        if (!saved_) {
            const char* current = getenv("TZ");
            had_zone_ = current != nullptr;
            saved_zone_ = had_zone_ ? current : "";
            saved_ = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool saved_ = false;
    bool had_zone_ = false;
    std::string saved_zone_;
};

struct time_case {
    const char* zone;
    std::time_t when;
    const char* text;
};

// Calendar dates worked out apart from the code under test: day 0 is Thursday 1970-01-01, e.g.
// 1307437503 = 15132 days (15132 mod 7 = 5, a Tuesday) and 32703 s = 09:05:03; the others from
// `date -d @N` in the same zone. Together they hold every weekday and month name and a day,
// hour, minute and second below 10.
const time_case cases[] = {
    {"UTC0", 0, "Thu Jan 01 00:00:00 1970\n"},
    {"UTC0", -1, "Wed Dec 31 23:59:59 1969\n"},
    {"UTC0", 1307437503, "Tue Jun 07 09:05:03 2011\n"},
    {"UTC0", 951868799, "Tue Feb 29 23:59:59 2000\n"},
    {"UTC0", 983682367, "Sun Mar 04 05:06:07 2001\n"},
    {"UTC0", 1712743209, "Wed Apr 10 10:00:09 2024\n"},
    {"UTC0", 925517340, "Sat May 01 00:09:00 1999\n"},
    {"UTC0", 2147483648, "Tue Jan 19 03:14:08 2038\n"},
    {"UTC0", 1626613665, "Sun Jul 18 13:07:45 2021\n"},
    {"UTC0", 1439082123, "Sun Aug 09 01:02:03 2015\n"},
    {"UTC0", 1696114798, "Sat Sep 30 22:59:58 2023\n"},
    {"UTC0", 560421000, "Mon Oct 05 08:30:00 1987\n"},
    {"UTC0", 1353606330, "Thu Nov 22 17:45:30 2012\n"},
    {"UTC0", 4133980799, "Fri Dec 31 23:59:59 2100\n"},
    {"UTC0", 1578290766, "Mon Jan 06 06:06:06 2020\n"},
    // Local time, not universal time: half-hour offsets and summer time.
    {"IST-5:30", 0, "Thu Jan 01 05:30:00 1970\n"},
    {"IST-5:30", 1696114798, "Sun Oct 01 04:29:58 2023\n"},
    {"EST5EDT,M3.2.0,M11.1.0", 0, "Wed Dec 31 19:00:00 1969\n"},
    {"EST5EDT,M3.2.0,M11.1.0", 1307437503, "Tue Jun 07 05:05:03 2011\n"},
    {"EST5EDT,M3.2.0,M11.1.0", 1439082123, "Sat Aug 08 21:02:03 2015\n"},
};

TEST_F(time_text, fixed_times_in_fixed_zones)
{
    for (const time_case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + ", " + std::to_string(c.when));
        use_zone(c.zone);
        std::string text = "before ";
        append_time_text(text, c.when);
        EXPECT_EQ(text, std::string("before ") + c.text);
    }
}

}  // namespace
