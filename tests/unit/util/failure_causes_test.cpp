/*
 * Checks the translation of system error numbers and libcurl result codes into short Spanish
 * causes shown to the user. Each family has a plain lookup and a "reported" variant that gives the
 * same cause. Unknown numbers and codes get a general cause, and the English text that describes
 * them goes only to standard error. Log output is captured so the tests can check what is logged
 * and what is not.
 */
#include "util/failure_causes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace trelvik::util {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The causes are fixed texts, so the message does not change with the process locale.
TEST(SystemErrorCause, SpeaksAsASpanishSystemWhateverTheLocale) {
  struct Case {
    int error_number;
    std::string_view cause;
  };
  const Case cases[] = {
      {ENOSPC, "No queda espacio en el dispositivo"},
      {EDQUOT, "Se ha excedido la cuota de disco"},
      {EROFS, "Sistema de ficheros de sólo lectura"},
      {ENOTDIR, "No es un directorio"},
      {EACCES, "Permiso denegado"},
      {EPERM, "Operación no permitida"},
      {EEXIST, "El fichero ya existe"},
      {EIO, "Error de entrada/salida"},
      {ENOENT, "No existe el fichero o el directorio"},
      {EISDIR, "Es un directorio"},
      {EMFILE, "Demasiados ficheros abiertos"},
      {ENFILE, "Demasiados ficheros abiertos en el sistema"},
      {ENAMETOOLONG, "Nombre de fichero demasiado largo"},
      {EFBIG, "Fichero demasiado grande"},
      {EBUSY, "Dispositivo o recurso ocupado"},
      {ENOMEM, "No se pudo asignar memoria"},
      {ELOOP, "Demasiados niveles de enlaces simbólicos"},
      {EXDEV, "Enlace cruzado entre dispositivos no permitido"},
      {ENOTEMPTY, "El directorio no está vacío"},
      {EAGAIN, "Recurso no disponible temporalmente"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_number);
    // For a known number both functions return the same cause.
    EXPECT_EQ(system_error_cause(c.error_number), c.cause);
    EXPECT_EQ(reported_system_error_cause(c.error_number), c.cause);
  }
}

TEST(SystemErrorCause, AnUnknownNumberGetsTheGeneralCauseAndItsEnglishTextOnlyInTheLog) {
  // Zero, a negative value and a number past the known range all lack a Spanish cause.
  for (int unknown : {0, -1, 4095}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(system_error_cause(unknown), kGeneralSystemCause);
    ::testing::internal::CaptureStderr();
    const std::string_view cause = reported_system_error_cause(unknown);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cause, kGeneralSystemCause);
    // The reported variant logs the number and says it has no Spanish cause, while the caller
    // still receives only the general cause.
    EXPECT_THAT(log, HasSubstr("os error " + std::to_string(unknown) + " has no Spanish cause: "));
  }
  ::testing::internal::CaptureStderr();
  (void)reported_system_error_cause(4095);
  // The log line also carries the system's own English text for the number.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Unknown error 4095"));
  // A known number has nothing to add to the log.
  ::testing::internal::CaptureStderr();
  (void)reported_system_error_cause(ENOSPC);
  // A known number leaves standard error empty.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(TransferErrorCause, NamesWhatWentWrongInShortSpanishWords) {
  struct Case {
    CURLcode code;
    std::string_view cause;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "no se encontró el servidor"},
      {CURLE_COULDNT_RESOLVE_PROXY, "no se encontró el servidor intermediario"},
      {CURLE_COULDNT_CONNECT, "no se pudo conectar con el servidor"},
      {CURLE_OPERATION_TIMEDOUT, "el servidor tardó demasiado en responder"},
      {CURLE_SSL_CONNECT_ERROR, "no se pudo establecer una conexión segura"},
      {CURLE_PEER_FAILED_VERIFICATION, "el certificado del servidor no es válido"},
      {CURLE_SSL_CACERT_BADFILE, "no se pudieron leer los certificados de confianza"},
      {CURLE_GOT_NOTHING, "el servidor cerró la conexión sin responder"},
      {CURLE_SEND_ERROR, "se cortó la conexión al enviar la solicitud"},
      {CURLE_RECV_ERROR, "se cortó la conexión al recibir la respuesta"},
      {CURLE_TOO_MANY_REDIRECTS, "hubo demasiadas redirecciones"},
      {CURLE_PARTIAL_FILE, "la respuesta llegó incompleta"},
      {CURLE_FILESIZE_EXCEEDED, "la respuesta supera el tamaño permitido"},
      {CURLE_WEIRD_SERVER_REPLY, "el servidor respondió de forma no válida"},
      {CURLE_URL_MALFORMAT, "la dirección no es válida"},
      {CURLE_UNSUPPORTED_PROTOCOL, "la dirección usa un protocolo no admitido"},
      {CURLE_OUT_OF_MEMORY, "no hay memoria suficiente"},
  };
  for (const auto& c : cases) {
    // libcurl's own text for the code names the failing case in the test output.
    SCOPED_TRACE(curl_easy_strerror(c.code));
    EXPECT_EQ(transfer_error_cause(c.code), c.cause);
  }
}

TEST(TransferErrorCause, LibcurlsOwnTextGoesToTheLogOnly) {
  const std::string detail = "Failed to connect to localhost port 3000 after 0 ms: Couldn't connect to server";
  ::testing::internal::CaptureStderr();
  // libcurl's detailed message is passed in only to be logged; the return value is the fixed
  // Spanish cause for the code.
  const std::string_view cause = reported_transfer_error_cause(CURLE_COULDNT_CONNECT, detail);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cause, "no se pudo conectar con el servidor");
  EXPECT_THAT(log, HasSubstr(detail));

  // A result without words of its own: the general cause, the English in the log.
  for (CURLcode unknown : {CURLE_RECURSIVE_API_CALL, CURLE_BAD_FUNCTION_ARGUMENT, CURLE_OK}) {
    SCOPED_TRACE(curl_easy_strerror(unknown));
    ::testing::internal::CaptureStderr();
    const std::string_view general = reported_transfer_error_cause(unknown, curl_easy_strerror(unknown));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(curl_easy_strerror(unknown)));
    EXPECT_EQ(general, kGeneralTransferCause);
    // The general cause never carries the English text along with it.
    EXPECT_THAT(std::string(general), Not(HasSubstr(curl_easy_strerror(unknown))));
  }
}

}  // namespace
}  // namespace trelvik::util
