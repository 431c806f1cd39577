// SPDX-License-Identifier: Apache-2.0
#include "relay_options.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "common/localization.h"
#include "pipes/tcp_endpoint.h"

namespace kelomar::relay {

const char* const kRelayHelp = localizable(R"(Uso: kelomar-relay [OPCIÓN]...
El relé WebSocket donde los clientes remotos se encuentran con los agentes de
los equipos. Transporta sesiones cifradas de extremo a extremo y no puede leer
ninguna.

  --listen DIR:PUERTO              dónde escuchar (por omisión 0.0.0.0:8080;
                                   puerto 0: cualquiera libre; IPv6 como
                                   [DIR]:PUERTO)
  --metrics-listen DIR:PUERTO      sirve GET /metrics ahí en vez de en el
                                   puerto público (p. ej. 127.0.0.1:9090)
  --trusted-proxy CIDR             un proxy delante del relé (repetible, p. ej.
                                   10.0.0.0/8 o 127.0.0.1): si la conexión
                                   viene de él, la dirección del cliente se
                                   toma de una cabecera del protocolo PROXY
                                   (v1 o v2) o, si no la hay, de
                                   X-Forwarded-For (la última dirección que no
                                   sea también un proxy de confianza)
  --threads N                      hilos que atienden las conexiones (por
                                   omisión, uno por cada núcleo en que puede
                                   ejecutarse; como mucho 1024)
  --tls-cert ARCHIVO               sirve TLS con esta cadena de certificados
                                   PEM...
  --tls-key ARCHIVO                ...y esta clave privada PEM (las dos o
                                   ninguna; sin ellas, WebSocket sin cifrar,
                                   p. ej. detrás de un proxy)
  --max-connections N              sockets abiertos a la vez (por omisión 20000)
  --connections-per-source N       sockets abiertos a la vez desde un mismo
                                   origen, antes y después de pasar a WebSocket
                                   (por omisión 100)
  --clients-per-minute N           conexiones de cliente nuevas por origen (una
                                   dirección IPv4 o una red /64 de IPv6; ráfaga
                                   y recarga por minuto; por omisión 30)
  --registrations-per-minute N     conexiones de control de equipos por origen
                                   (por omisión 20)
  --failed-auth-per-minute N       conexiones de equipo y de datos con un token
                                   erróneo por origen, contadas aparte de las
                                   de los equipos que se autentican (por
                                   omisión 20)
  --pending-per-host N             clientes que esperan a la vez a un mismo
                                   equipo (por omisión 8)
  --held-messages N                mensajes que puede enviar un cliente que
                                   espera (por omisión 16)
  --held-bytes N                   bytes que puede enviar un cliente que espera
                                   (por omisión 1048576)
  --unfinished-bytes N             bytes de mensajes empezados y aún sin
                                   terminar, sumando todas las conexiones (por
                                   omisión 67108864)
  --announcements-per-host N       avisos en cola para un equipo que no los lee;
                                   pasado ese número se rechaza con 4408 al
                                   cliente que más lleva esperando (por
                                   omisión 32)
  --message-timeout-ms MS          desde los primeros bytes de un mensaje hasta
                                   los últimos (por omisión 30000)
  --pending-timeout-ms MS          espera a que el equipo se una a un cliente
                                   (por omisión 10000)
  --upgrade-timeout-ms MS          negociación TLS más la petición de paso a
                                   WebSocket, y cada negociación de cierre (por
                                   omisión 10000)
  --idle-timeout-ms MS             silencio que termina una conexión; el relé
                                   envía un ping pasada la mitad (por omisión
                                   60000)
  --shutdown-timeout-ms MS         ante SIGTERM/SIGINT, la espera más larga a
                                   que se cierren las conexiones (por omisión
                                   3000)
  --log-summary-ms MS              los rechazos repetidos de un mismo tipo se
                                   registran en una sola línea con su cuenta
                                   por intervalo (por omisión 10000)
  --no-viewer                      no sirve la página del visor para navegador
                                   en /view (el navegador que la abra recibe
                                   404)

Varios relés como uno solo (todas estas, con --redis):
  --redis redis://[USUARIO@]HOST:PUERTO
                                   el Redis que comparten los nodos: qué nodo
                                   tiene cada equipo (USUARIO: un usuario de
                                   las ACL de Redis; nunca una contraseña aquí:
                                   cualquier usuario local puede leer la línea
                                   de órdenes)
  --redis-password-file ARCHIVO    la contraseña que pide Redis (requirepass, o
                                   la de USUARIO), enviada antes que nada en
                                   cada conexión a Redis; un archivo que solo
                                   pueda leer su dueño
  --node-name NOMBRE               el nombre de este nodo, distinto del de los
                                   demás (letras, cifras, . _ -; como mucho 64)
  --cluster-listen DIR:PUERTO      dónde los demás nodos reenvían conexiones a
                                   este; una dirección a la que ellos lleguen,
                                   nunca una pública (puerto 0: cualquiera
                                   libre)
  --cluster-secret-file ARCHIVO    el secreto que comparten los nodos (32 bytes
                                   o más; un archivo que solo pueda leer su
                                   dueño)
  --cluster-ttl-ms MS              la vida de un registro que no se renueva; un
                                   nodo que muere se olvida pasado ese tiempo
                                   (por omisión 15000)
  --cluster-renew-ms MS            cada cuánto se renuevan los registros (por
                                   omisión 5000; sumado a --redis-timeout-ms,
                                   menos que --cluster-ttl-ms)
  --redis-retry-ms MS              primera espera antes de volver a conectar
                                   con Redis, que se dobla cada vez (por
                                   omisión 250)
  --redis-retry-max-ms MS          la más larga de esas esperas (por omisión
                                   10000)
  --redis-timeout-ms MS            la espera más larga a que Redis responda;
                                   pasada, el nodo atiende él mismo la conexión
                                   (por omisión 1000)

  --help                           muestra esta ayuda y sale
  --version                        muestra la versión y el SHA-384 de la página
                                   del visor, y sale

Direcciones: /v1/host?id=H y /v1/accept?id=H&session=S (con "Authorization:
Bearer TOKEN"), /v1/connect?id=H, GET /healthz, GET /metrics (Prometheus;
solo en --metrics-listen cuando se da), GET /view (la página del visor para
navegador, con sus archivos bajo /view/).
Códigos de cierre: 4401 token erróneo, 4404 equipo desconectado o sesión
desconocida, 4408 el equipo no se unió a tiempo o no leyó sus avisos, 4429
límite alcanzado, 4000 conexión de control sustituida por otra más nueva, 1008
demasiado enviado antes de que se uniera el equipo o un mensaje no terminado a
tiempo, 1009 mensaje demasiado grande (512 bytes en /v1/host, 1 MiB en las
demás), 1013 demasiados mensajes sin terminar en el relé, 1001 el relé se
detiene.

En un clúster, un /v1/connect o /v1/accept que llega a un nodo que no tiene
su equipo se reenvía entero al nodo que sí lo tiene; 4404 solo cuando no lo
tiene ningún nodo.

Iniciado por systemd con un socket de escucha (activación por socket), sirve
ese socket en vez de --listen, y avisa a systemd cuando está listo y cuando se
detiene. El secreto del clúster o la contraseña de Redis que no nombra ninguna
opción se toma de las credenciales del servicio en $CREDENTIALS_DIRECTORY,
cuando hay una llamada cluster-secret o redis-password (LoadCredential=).

SIGHUP vuelve a leer el certificado y la clave TLS: las conexiones nuevas
reciben el par nuevo y las abiertas conservan el suyo; si el par no se puede
usar, se anota en el registro y se conserva el anterior. SIGTERM o SIGINT
detiene el relé.

Códigos de salida: 0 tras una parada limpia; 1 cuando no puede iniciarse; 2
ante un error de uso.
)");

namespace {

template <typename Number>
std::optional<Number> parseNumber(std::string_view text, Number least) {
    // The whole text must be one number: "10x" stops before the end, "" has no digits, and a value
    // too large for Number sets an error. from_chars also takes no leading blank or plus sign.
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least) {
        return std::nullopt;
    }
    return value;
}

// Stores a flag's value; false when it does not fit the flag.
using Setter = std::function<bool(RelayOptions&, std::string_view)>;

// Makes the setter for a plain numeric field. Number is written out at each use, because the
// literal 1 passed as the least value would otherwise be deduced as int and clash with the field's
// type.
template <typename Number>
Setter number(Number RelayOptions::*field, Number least) {
    return [field, least](RelayOptions& options, std::string_view text) {
        const std::optional<Number> value = parseNumber<Number>(text, least);
        // On failure the field keeps its earlier value, and the false result makes parseCommand()
        // stop.
        if (value) {
            options.*field = *value;
        }
        return value.has_value();
    };
}

Setter milliseconds(std::chrono::milliseconds RelayOptions::*field) {
    return [field](RelayOptions& options, std::string_view text) {
        // The least value 1 refuses zero and negative durations. Parsing is done in a signed type,
        // so "-5" is read as a number and then fails that limit.
        const std::optional<std::int64_t> value = parseNumber<std::int64_t>(text, 1);
        if (value) {
            options.*field = std::chrono::milliseconds(*value);
        }
        return value.has_value();
    };
}

// Creates the cluster options on first use. Their mere presence is what parseCommand() takes as
// cluster mode, so call this only for a flag that belongs to the cluster; even --cluster-ttl-ms
// alone makes the other cluster settings mandatory.
ClusterOptions& clusterOf(RelayOptions& options) {
    if (!options.cluster) {
        options.cluster.emplace();
    }
    return *options.cluster;
}

// Like milliseconds(), but the field lies in the optional cluster part, so it is reached through
// clusterOf(), and only once the value has proved good.
Setter clusterMilliseconds(std::chrono::milliseconds ClusterOptions::*field) {
    return [field](RelayOptions& options, std::string_view text) {
        const std::optional<std::int64_t> value = parseNumber<std::int64_t>(text, 1);
        if (value) {
            clusterOf(options).*field = std::chrono::milliseconds(*value);
        }
        return value.has_value();
    };
}

Setter text(std::string RelayOptions::*field) {
    return [field](RelayOptions& options, std::string_view value) {
        options.*field = std::string(value);
        // An empty value is refused, so that an empty field can stand for a flag that was not
        // given; the TLS pair check relies on this. The field is already overwritten by then,
        // which does not matter because the options are dropped on a usage error.
        return !value.empty();
    };
}

const std::map<std::string_view, Setter>& setters() {
    static const std::map<std::string_view, Setter> table = {
        {"--listen",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<tcp::endpoint> endpoint = tcpEndpointOf(value);
             if (endpoint) {
                 options.listen = *endpoint;
             }
             return endpoint.has_value();
         }},
        {"--metrics-listen",
         [](RelayOptions& options, std::string_view value) {
             options.metricsListen = tcpEndpointOf(value);
             return options.metricsListen.has_value();
         }},
        {"--trusted-proxy",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<AddressRange> range = AddressRange::parse(value);
             if (range) {
                 options.trustedProxies.add(*range);
             }
             return range.has_value();
         }},
        {"--threads",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<unsigned> threads = parseNumber<unsigned>(value, 1);
             if (threads && *threads <= RelayOptions::kMaxThreads) {
                 options.threads = *threads;
                 return true;
             }
             return false;
         }},
        {"--tls-cert", text(&RelayOptions::tlsCertificateFile)},
        {"--tls-key", text(&RelayOptions::tlsKeyFile)},
        {"--max-connections", number<std::size_t>(&RelayOptions::maxConnections, 1)},
        {"--connections-per-source", number<std::size_t>(&RelayOptions::connectionsPerSource, 1)},
        {"--clients-per-minute", number<std::uint32_t>(&RelayOptions::clientsPerMinute, 1)},
        {"--registrations-per-minute",
         number<std::uint32_t>(&RelayOptions::registrationsPerMinute, 1)},
        {"--failed-auth-per-minute",
         number<std::uint32_t>(&RelayOptions::failedAuthenticationsPerMinute, 1)},
        {"--pending-per-host", number<std::size_t>(&RelayOptions::pendingPerHost, 1)},
        {"--held-messages", number<std::size_t>(&RelayOptions::heldMessages, 1)},
        {"--held-bytes", number<std::size_t>(&RelayOptions::heldBytes, 1)},
        {"--unfinished-bytes", number<std::size_t>(&RelayOptions::unfinishedBytes, 1)},
        {"--announcements-per-host", number<std::size_t>(&RelayOptions::announcementsPerHost, 1)},
        {"--message-timeout-ms", milliseconds(&RelayOptions::messageTimeout)},
        {"--pending-timeout-ms", milliseconds(&RelayOptions::pendingTimeout)},
        {"--upgrade-timeout-ms", milliseconds(&RelayOptions::upgradeTimeout)},
        {"--idle-timeout-ms", milliseconds(&RelayOptions::idleTimeout)},
        {"--shutdown-timeout-ms", milliseconds(&RelayOptions::shutdownTimeout)},
        {"--log-summary-ms", milliseconds(&RelayOptions::logSummaryInterval)},
        {"--redis",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<RedisAddress> redis = RedisAddress::parse(value);
             if (redis) {
                 clusterOf(options).redis = *redis;
             }
             return redis.has_value();
         }},
        {"--node-name",
         [](RelayOptions& options, std::string_view value) {
             clusterOf(options).nodeName = std::string(value);
             return ClusterOptions::validNodeName(value);
         }},
        {"--cluster-listen",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<tcp::endpoint> endpoint = tcpEndpointOf(value);
             if (endpoint) {
                 clusterOf(options).listen = *endpoint;
             }
             return endpoint.has_value();
         }},
        {"--cluster-secret-file",
         [](RelayOptions& options, std::string_view value) {
             clusterOf(options).secretFile = std::string(value);
             return !value.empty();
         }},
        {"--redis-password-file",
         [](RelayOptions& options, std::string_view value) {
             clusterOf(options).redisPasswordFile = std::string(value);
             return !value.empty();
         }},
        {"--cluster-ttl-ms", clusterMilliseconds(&ClusterOptions::registrationTtl)},
        {"--cluster-renew-ms", clusterMilliseconds(&ClusterOptions::renewInterval)},
        {"--redis-retry-ms", clusterMilliseconds(&ClusterOptions::retryMin)},
        {"--redis-retry-max-ms", clusterMilliseconds(&ClusterOptions::retryMax)},
        {"--redis-timeout-ms", clusterMilliseconds(&ClusterOptions::redisTimeout)},
    };
    return table;
}

// Flags that take no value.
const std::map<std::string_view, std::function<void(RelayOptions&)>>& switches() {
    static const std::map<std::string_view, std::function<void(RelayOptions&)>> table = {
        {"--no-viewer", [](RelayOptions& options) { options.viewer = false; }},
    };
    return table;
}

// Why `value` does not fit `flag`, for the user. A password is not shown
// back.
std::string refusal(std::string_view flag, std::string_view value) {
    if (flag == "--redis" && RedisAddress::holdsPassword(value)) {
        return localized(
            "--redis no debe llevar una contraseña: cualquier usuario local puede leer la línea "
            "de órdenes; ponla en un archivo para --redis-password-file");
    }
    return localized("valor no válido para ") + std::string(flag) + ": " + std::string(value);
}

// The file of credential `name` in the folder `credentials`, when there is
// one (a symbolic link counts: reading it is refused, with the reason).
std::string credentialFile(const std::string& credentials, const char* name) {
    // Without this test an empty folder joined with the name would give a relative path, and a
    // file of that name in the working directory would be picked up.
    if (credentials.empty()) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path path = std::filesystem::path(credentials) / name;
    // symlink_status looks at the link itself, so a dangling link still yields its path. The
    // overload with an error code does not throw for a missing file; the result is then empty, as
    // if no credential had been given.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error)) ? path.string()
                                                                                 : std::string();
}

}  // namespace

Command parseCommand(int argc, const char* const* argv, const std::string& credentials) {
    RelayOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help") {
            return ShowHelp{};
        }
        if (argument == "--version") {
            return ShowVersion{};
        }
        std::optional<std::string_view> value;
        if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        if (const auto flag = switches().find(argument); flag != switches().end()) {
            if (value) {
                return UsageError{std::string(argument) + localized(" no admite ningún valor")};
            }
            flag->second(options);
            continue;
        }
        const auto setter = setters().find(argument);
        if (setter == setters().end()) {
            return UsageError{localized("opción desconocida ") + std::string(argument)};
        }
        if (!value) {
            if (i + 1 == argc) {
                return UsageError{localized("falta el valor de ") + std::string(argument)};
            }
            value = argv[++i];
        }
        if (!setter->second(options, *value)) {
            return UsageError{refusal(argument, *value)};
        }
    }
    if (options.tlsCertificateFile.empty() != options.tlsKeyFile.empty()) {
        return UsageError{localized("--tls-cert y --tls-key van juntas")};
    }
    if (options.cluster) {
        ClusterOptions& cluster = *options.cluster;
        if (cluster.secretFile.empty()) {
            cluster.secretFile = credentialFile(credentials, kCredentialClusterSecret);
        }
        if (cluster.redisPasswordFile.empty()) {
            cluster.redisPasswordFile = credentialFile(credentials, kCredentialRedisPassword);
        }
    }
    if (const std::optional<ClusterOptions>& cluster = options.cluster) {
        if (cluster->redis.host.empty() || cluster->nodeName.empty() ||
            cluster->secretFile.empty()) {
            return UsageError{
                localized("--redis, --node-name, --cluster-listen y --cluster-secret-file (o una "
                          "credencial cluster-secret) van juntas")};
        }
        if (cluster->listen.address().is_unspecified()) {
            return UsageError{
                localized("--cluster-listen necesita una dirección a la que lleguen los demás "
                          "nodos, no un comodín")};
        }
        if (!cluster->redis.user.empty() && cluster->redisPasswordFile.empty()) {
            return UsageError{
                localized("un usuario de Redis en --redis necesita --redis-password-file (o una "
                          "credencial redis-password)")};
        }
        if (cluster->renewInterval >= cluster->registrationTtl) {
            return UsageError{localized("--cluster-renew-ms debe ser menor que --cluster-ttl-ms")};
        }
        // A renewal may take up to the Redis time-out to be answered; the
        // registrations must outlive it.
        if (cluster->renewInterval + cluster->redisTimeout >= cluster->registrationTtl) {
            return UsageError{localized(
                "--cluster-ttl-ms debe ser mayor que --cluster-renew-ms más --redis-timeout-ms")};
        }
        if (cluster->retryMax < cluster->retryMin) {
            return UsageError{
                localized("--redis-retry-max-ms no debe ser menor que --redis-retry-ms")};
        }
    }
    return RunRelay{std::move(options)};
}

}  // namespace kelomar::relay
