// MD5 (RFC 1321), for CHAP's MD5 response (RFC 1994). Pure.
#pragma once

#include <string>

namespace hwsim {

// The 16-octet digest of bytes.
std::string md5(const std::string& bytes);

}  // namespace hwsim
