// A --db location as the station shows it: never with its password.
#include <gtest/gtest.h>

#include "store/open_record_store.h"

namespace tessarin {
namespace {

TEST(StoreLocation, AShownLocationHidesItsPassword) {
  struct Case {
    const char* location;
    const char* shown;
  };
  const Case cases[] = {
      {"tessarin-station.db", "tessarin-station.db"},
      {"run=3.db", "run=3.db"},  // a file's name, not a server's
      {"postgresql://station@db1/records", "postgresql://station@db1/records"},
      {"postgresql://station:s3cr%40t@db1:5433/records?sslmode=require",
       "postgresql://station:***@db1:5433/records?sslmode=require"},
      {"postgres://:pw@db1/r", "postgres://:***@db1/r"},
      {"postgresql://db1/r?sslmode=require&password=s3cr3t&connect_timeout=5",
       "postgresql://db1/r?sslmode=require&password=***&connect_timeout=5"},
      {"postgresql://u:a:b@c@db1/r", "postgresql://u:***@db1/r"},
      {"host=db1 dbname=records password=s3cr3t", "host=db1 dbname=records password=***"},
      {"host=db1 password = 's3 cr\\'3t' user=u", "host=db1 password = '***' user=u"},
      {"password=a\\ b host=db1", "password=*** host=db1"},
      {"host=db1 passfile=/etc/pgpass", "host=db1 passfile=/etc/pgpass"},
      // libpq ends the user information at the first '@', past a '?'.
      {"postgresql://u:pw?x@db1/r", "postgresql://u:***@db1/r"},
      // A '?' in a bracketed host does not hide the parameters after it.
      {"postgresql://[?]/r?password=s3cr3t", "postgresql://[?]/r?password=***"},
      // A value ends at '&' only.
      {"postgresql://db1/r?password=a?b&sslmode=require",
       "postgresql://db1/r?password=***&sslmode=require"},
      // A mask that joins the rest into another password is masked again.
      {"postgresql://u:p@h?password=s@t/x@y&a@b", "postgresql://u:***@b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownLocation(c.location), c.shown) << c.location;
  }
}

TEST(StoreLocation, AMessageLosesEveryFormOfThePassword) {
  struct Case {
    const char* location;
    const char* message;
    const char* left;
  };
  const Case cases[] = {
      {"postgresql://u:s3cr%40t@db1/r", "bad token \"s3cr%40t\" or s3cr@t",
       "bad token \"***\" or ***"},
      {"host=db1 password='s3 cr\\'3t'", "after \"s3 cr'3t\"", "after \"***\""},
      {"records.db", "records.db: disk I/O error", "records.db: disk I/O error"},
      // libpq reads the password up to the first '@', and a trailing
      // backslash or a vertical tab is none of it.
      {"postgresql://u:s3cr@h@db1/r", "s3cr or s3cr@h", "*** or ***"},
      {"host=db1 password=s3cr\\", "got s3cr", "got ***"},
      {"password=s3cr\v host=db1", "got s3cr", "got ***"},
      // A password "*" leaves the masks before it as they are.
      {"postgresql://u:*@h/r?password=*&password=**", "* and ** and s3cr", "*** and *** and s3cr"},
      // Every reading of a parameter that begins inside another.
      {"postgresql://h:Sekr&password=s?password=arire", "arire and s?password=arire",
       "*** and ***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithoutSecrets(c.message, c.location), c.left) << c.location;
  }
}

}  // namespace
}  // namespace tessarin
