// curl's failures as the run reads them: what kind of failure to connect a
// code is, the names that a server's certificate is made out to, and the
// words that say a server's TLS is too old.
#include "net/curl_handle.h"

#include "row_name.h"

#include <gtest/gtest.h>

namespace {

struct CodeRow {
    const char* name;
    CURLcode code;
    vyk::ConnectFailure failure;
};

class ConnectFailureOfCode : public ::testing::TestWithParam<CodeRow> {};

TEST_P(ConnectFailureOfCode, SaysWhatTheRunDoesNext)
{
    EXPECT_EQ(vyk::connectFailureOfCode(GetParam().code), GetParam().failure);
}

// CURLE_OK has a row of its own: a connection that closes during the login may leave no curl
// error, and that must come out as unreachable, not as a success. A certificate that fails
// verification and a server without TLS share login, while a denied login is kept apart as
// credentials. A code with no group of its own, here a write error, becomes other.
INSTANTIATE_TEST_SUITE_P(
    Codes, ConnectFailureOfCode,
    ::testing::Values(CodeRow{"NameNotFound", CURLE_COULDNT_RESOLVE_HOST, vyk::ConnectFailure::unreachable},
                      CodeRow{"Refused", CURLE_COULDNT_CONNECT, vyk::ConnectFailure::unreachable},
                      CodeRow{"NoReplyInTime", CURLE_OPERATION_TIMEDOUT, vyk::ConnectFailure::unreachable},
                      CodeRow{"ClosedWhileLoggingIn", CURLE_OK, vyk::ConnectFailure::unreachable},
                      CodeRow{"CertificateNotTrusted", CURLE_PEER_FAILED_VERIFICATION, vyk::ConnectFailure::login},
                      CodeRow{"NoTlsOffered", CURLE_USE_SSL_FAILED, vyk::ConnectFailure::login},
                      CodeRow{"LoginDenied", CURLE_LOGIN_DENIED, vyk::ConnectFailure::credentials},
                      CodeRow{"AnythingElse", CURLE_WRITE_ERROR, vyk::ConnectFailure::other}),
    vyk::test::RowName());

// The fields are certificate lines of the form "label: value"; names holds what is to be read from
// them, in the same order.
struct NamesRow {
    const char* name;
    QStringList fields;
    QStringList names;
};

class CertificateNames : public ::testing::TestWithParam<NamesRow> {};

TEST_P(CertificateNames, AreTheAlternativeNamesElseTheCommonName)
{
    EXPECT_EQ(vyk::certificateNamesOf(GetParam().fields), GetParam().names);
}

// In the first row the common name host.example is dropped because alternative names exist, the
// address counts beside the DNS name, and the repeated a.example is listed once. The common name
// is found with or without blanks around its equals sign. An issuer's CN does not name the server,
// so the last row yields an empty list.
INSTANTIATE_TEST_SUITE_P(
    Fields, CertificateNames,
    ::testing::Values(
        NamesRow{"AlternativeNames",
                 {"Subject: CN = host.example",
                  "X509v3 Subject Alternative Name: DNS:a.example, IP Address:192.0.2.1, DNS:a.example"},
                 {"a.example", "192.0.2.1"}},
        NamesRow{"CommonNameWithSpaces", {"Subject: C = DE, CN = files.example, O = Example"}, {"files.example"}},
        NamesRow{"CommonNameWithout", {"Subject: O=Example,CN=plain.example"}, {"plain.example"}},
        NamesRow{"Neither", {"Issuer: CN = Some Authority"}, {}}),
    vyk::test::RowName());

TEST(TlsTooOld, IsReadFromOpenSslsWords)
{
    // The match is on phrases inside the text, so an error number in front does not matter. A
    // failed certificate check must not be taken for an old TLS.
    EXPECT_TRUE(vyk::saysTlsTooOld("error:0A000102:SSL routines::unsupported protocol"));
    EXPECT_TRUE(vyk::saysTlsTooOld("tlsv1 alert protocol version"));
    EXPECT_TRUE(vyk::saysTlsTooOld("no protocols available"));
    EXPECT_FALSE(vyk::saysTlsTooOld("certificate verify failed"));
}

}  // namespace

namespace {

struct SecretRow {
    const char* name;
    const char* password;
    const char* said;      // what the server or curl said
    const char* redacted;  // what a message carries
};

class Redaction : public ::testing::TestWithParam<SecretRow> {};

TEST_P(Redaction, BlanksOutThePasswordWhateverItsLength)
{
    // Setting the password is enough for redact and redactBytes; no transfer is needed. Text and
    // raw bytes have to give the same result.
    vyk::CurlHandle curl;
    curl.password = QString::fromUtf8(GetParam().password);
    EXPECT_EQ(curl.redact(QString::fromUtf8(GetParam().said)), QString::fromUtf8(GetParam().redacted));
    EXPECT_EQ(curl.redactBytes(QByteArray(GetParam().said)), QByteArray(GetParam().redacted));
}

// Each hit becomes four asterisks whatever the password's length, so the doubled password in the
// first row leaves eight. A short password is blanked only where it stands alone: "7" goes but
// "17" stays, and "in" stays inside "Login" and "incorrect". The percent-encoded form p%40ss is
// found as well as p@ss would be.
INSTANTIATE_TEST_SUITE_P(
    Passwords, Redaction,
    ::testing::Values(SecretRow{"Long", "s3cret!", "530 Login incorrect: s3cret!s3cret!",
                                "530 Login incorrect: ********"},
                      SecretRow{"TwoCharacters", "pw", "530 Login incorrect for password pw",
                                "530 Login incorrect for password ****"},
                      SecretRow{"OneCharacterStandingAlone", "7", "530 7 is wrong (try 17)",
                                "530 **** is wrong (try 17)"},
                      SecretRow{"ShortInsideAWordStaysReadable", "in", "530 Login incorrect: in",
                                "530 Login incorrect: ****"},
                      SecretRow{"PercentEncodedInAnEcho", "p@ss", "331 PASS p%40ss", "331 PASS ****"}),
    vyk::test::RowName());

}  // namespace
