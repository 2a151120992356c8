#pragma once
// Certificates for TLS tests, made when the test runs (OpenSSL, EC P-256
// keys, so making them takes milliseconds): a CA and leaf certificates it
// signs, with chosen names, addresses and validity.
#include <string>
#include <vector>

namespace orv::test {

// A certificate and its private key, both PEM.
struct TestIdentity {
  std::string cert;
  std::string key;
};

struct LeafSpec {
  std::vector<std::string> names;      // DNS entries
  std::vector<std::string> addresses;  // IP entries
  long valid_from_days = -1;           // relative to now
  long valid_to_days = 30;
};

// A self-signed CA named `common_name`; false when OpenSSL failed.
bool MakeTestCa(const std::string& common_name, TestIdentity* ca);
// A server certificate signed by `ca`; false when OpenSSL failed.
bool MakeTestLeaf(const TestIdentity& ca, const LeafSpec& spec, TestIdentity* leaf);
// Writes the certificate and key into dir/<stem>.crt and dir/<stem>.key.
bool WriteIdentity(const TestIdentity& identity, const std::string& dir, const std::string& stem);

}  // namespace orv::test
