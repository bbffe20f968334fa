// Which stored names may be extracted together (no two landing on one path, whatever the file
// system), and how a stored name is quoted in messages.
#ifndef KUV_WEB_COMPANION_NAMES_H
#define KUV_WEB_COMPANION_NAMES_H

#include <string>
#include <vector>

#include "kuv_web_reader.h"

// "\"/img/a.png\" at offset 60": a stored name, shown safely, and where its header holds it.
std::string quoted(const kwr_file& file);
// Empty when no two names would land on one path, on a case-sensitive file system or not:
// otherwise why the image may not be extracted. Every name has passed unsafe_name_reason
// (content_rules.h), and case is compared by case_key.
std::string name_clash(const std::vector<kwr_file>& files);

#endif
