/*
 * Maps errno values and libcurl result codes to Spanish cause texts for user messages, with a
 * general cause for any value without its own entry. The reported variants wrap the plain lookups
 * and also print English detail to standard error: for a system error only when it fell back to
 * the general cause, for a transfer failure every time. Every returned view points at a string
 * literal or at one of the header's constexpr constants, so it stays valid for the whole program
 * and needs no owner.
 */
#include "util/failure_causes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace trelvik::util {

// A plain switch with no logging. Any value not listed, including 0 and negative numbers, falls to
// the default and gets kGeneralSystemCause.
std::string_view system_error_cause(int error_number) {
  // The C library's Spanish messages, so that the user reads what a Spanish system would say.
  switch (error_number) {
    case EPERM: return "Operación no permitida";
    case ENOENT: return "No existe el fichero o el directorio";
    case EINTR: return "Llamada al sistema interrumpida";
    case EIO: return "Error de entrada/salida";
    case ENXIO: return "No existe el dispositivo o la dirección";
    case E2BIG: return "La lista de argumentos es demasiado larga";
    case ENOEXEC: return "Formato de ejecutable incorrecto";
    case EBADF: return "Descriptor de fichero erróneo";
    case EAGAIN: return "Recurso no disponible temporalmente";
    case ENOMEM: return "No se pudo asignar memoria";
    case EACCES: return "Permiso denegado";
    case EBUSY: return "Dispositivo o recurso ocupado";
    case EEXIST: return "El fichero ya existe";
    case EXDEV: return "Enlace cruzado entre dispositivos no permitido";
    case ENODEV: return "No existe el dispositivo";
    case ENOTDIR: return "No es un directorio";
    case EISDIR: return "Es un directorio";
    case EINVAL: return "Argumento inválido";
    case ENFILE: return "Demasiados ficheros abiertos en el sistema";
    case EMFILE: return "Demasiados ficheros abiertos";
    case ETXTBSY: return "El fichero de texto está ocupado";
    case EFBIG: return "Fichero demasiado grande";
    case ENOSPC: return "No queda espacio en el dispositivo";
    case ESPIPE: return "Desplazamiento ilegal";
    case EROFS: return "Sistema de ficheros de sólo lectura";
    case EMLINK: return "Demasiados enlaces";
    case EPIPE: return "Tubería rota";
    case ENAMETOOLONG: return "Nombre de fichero demasiado largo";
    case ENOLCK: return "No se pueden bloquear más ficheros";
    case ENOSYS: return "Función no implementada";
    case ENOTEMPTY: return "El directorio no está vacío";
    case ELOOP: return "Demasiados niveles de enlaces simbólicos";
    case EOVERFLOW: return "Valor demasiado grande para el tipo de datos definido";
    case EOPNOTSUPP: return "La operación no está soportada";
    case EADDRINUSE: return "La dirección ya se está usando";
    case ENETDOWN: return "La red no está activa";
    case ENETUNREACH: return "La red es inaccesible";
    case ECONNRESET: return "Conexión reinicializada por la máquina remota";
    case ENOBUFS: return "No queda espacio para memoria intermedia";
    case ETIMEDOUT: return "Expiró el tiempo de conexión";
    case ECONNREFUSED: return "Conexión rehusada";
    case EDQUOT: return "Se ha excedido la cuota de disco";
    case ECANCELED: return "Operación cancelada";
    case ENOMEDIUM: return "No se ha encontrado el medio";
    default: return kGeneralSystemCause;
  }
}

// Unlike the system causes, these are lowercase phrases. Several codes share one phrase by falling
// through; for example, CURLE_REMOTE_ACCESS_DENIED and CURLE_LOGIN_DENIED both give "el servidor
// negó el acceso". CURLE_OK is not listed, so it gets kGeneralTransferCause.
std::string_view transfer_error_cause(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return "la dirección usa un protocolo no admitido";
    case CURLE_URL_MALFORMAT: return "la dirección no es válida";
    case CURLE_COULDNT_RESOLVE_PROXY: return "no se encontró el servidor intermediario";
    case CURLE_COULDNT_RESOLVE_HOST: return "no se encontró el servidor";
    case CURLE_COULDNT_CONNECT: return "no se pudo conectar con el servidor";
    case CURLE_INTERFACE_FAILED: return "no se pudo usar la conexión de red";
    case CURLE_PROXY: return "falló el servidor intermediario";
    case CURLE_WEIRD_SERVER_REPLY: return "el servidor respondió de forma no válida";
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED: return "el servidor negó el acceso";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return "falló el intercambio con el servidor";
    case CURLE_PARTIAL_FILE: return "la respuesta llegó incompleta";
    case CURLE_WRITE_ERROR: return "no se pudo recibir la respuesta";
    case CURLE_READ_ERROR:
    case CURLE_SEND_FAIL_REWIND: return "no se pudo enviar el cuerpo de la solicitud";
    case CURLE_OUT_OF_MEMORY: return "no hay memoria suficiente";
    case CURLE_OPERATION_TIMEDOUT: return "el servidor tardó demasiado en responder";
    case CURLE_ABORTED_BY_CALLBACK: return "la transferencia se interrumpió";
    case CURLE_TOO_MANY_REDIRECTS: return "hubo demasiadas redirecciones";
    case CURLE_GOT_NOTHING: return "el servidor cerró la conexión sin responder";
    case CURLE_SEND_ERROR: return "se cortó la conexión al enviar la solicitud";
    case CURLE_RECV_ERROR: return "se cortó la conexión al recibir la respuesta";
    case CURLE_FILESIZE_EXCEEDED: return "la respuesta supera el tamaño permitido";
    case CURLE_BAD_CONTENT_ENCODING: return "la respuesta llegó con una compresión no válida";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return "el certificado del servidor no es válido";
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE: return "no se pudieron leer los certificados de confianza";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return "no se pudo establecer una conexión segura";
    default: return kGeneralTransferCause;
  }
}

// Looks up the cause first and only then decides whether to log, so the user text is the same one
// system_error_cause gives.
std::string_view reported_system_error_cause(int error_number) {
  const std::string_view cause = system_error_cause(error_number);
  // This compares contents, not pointers. No listed case returns the general text, so the
  // comparison holds exactly for errno values that have no entry of their own.
  if (cause == kGeneralSystemCause) {
    // Room for the English message when strerror_r writes it into the buffer. A longer message is
    // truncated by the library.
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in the buffer.
    const char* english = strerror_r(error_number, buffer, sizeof buffer);
    // Keeps the numeric code and the English text for diagnostics; the caller still gets only the
    // general Spanish cause.
    std::fprintf(stderr, "[errors] os error %d has no Spanish cause: %s\n", error_number, english);
  }
  return cause;
}

// The logging happens unconditionally, before the lookup, so every transfer failure leaves a line
// on standard error even when its code has a phrase of its own.
std::string_view reported_transfer_error_cause(CURLcode code, std::string_view detail) {
  // %.*s with the view's size prints exactly the detail's bytes, so detail need not end in a null
  // byte. An empty detail prints nothing after the colon.
  std::fprintf(stderr, "[errors] transfer failed (libcurl %d): %.*s\n", static_cast<int>(code),
               static_cast<int>(detail.size()), detail.data());
  // The returned text never includes the detail, so the host and port stay out of what the user
  // sees.
  return transfer_error_cause(code);
}

}  // namespace trelvik::util
