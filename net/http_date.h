#pragma once
// Dates as HTTP writes them.
#include <string>

#include "net/file_stamp.h"

namespace orv {

// The stamp (local time) as an RFC 1123 date in GMT, 29 characters; "" when
// the time cannot be converted.
std::string HttpFormatDate(const FileStamp& stamp);

}  // namespace orv
