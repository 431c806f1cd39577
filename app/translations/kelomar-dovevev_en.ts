<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="es">
  <context>
    <name>kelomar</name>
    <message>
      <source>Abrir Ajustes de Compartir…</source>
      <translation>Open Sharing Settings…</translation>
    </message>
    <message>
      <source>Abrir al iniciar sesión</source>
      <translation>Open at Login</translation>
    </message>
    <message>
      <source>Acceso desde cualquier lugar</source>
      <translation>Access from anywhere</translation>
    </message>
    <message>
      <source>Activado</source>
      <translation>On</translation>
    </message>
    <message>
      <source>Aplicar</source>
      <translation>Apply</translation>
    </message>
    <message>
      <source>Cancelar</source>
      <translation>Cancel</translation>
    </message>
    <message>
      <source>Compartir pantalla</source>
      <translation>Screen Sharing</translation>
    </message>
    <message>
      <source>Conectado</source>
      <translation>Connected</translation>
    </message>
    <message>
      <source>Conectado ahora</source>
      <translation>Connected now</translation>
    </message>
    <message>
      <source>Conectando…</source>
      <translation>Connecting…</translation>
    </message>
    <message>
      <source>Configuración</source>
      <translation>Settings</translation>
    </message>
    <message>
      <source>Configuración…</source>
      <translation>Settings…</translation>
    </message>
    <message>
      <source>Copiar enlace de emparejamiento</source>
      <translation>Copy pairing link</translation>
    </message>
    <message>
      <source>Demasiados intentos. Espera un minuto.</source>
      <translation>Too many attempts. Wait a minute.</translation>
    </message>
    <message>
      <source>Desactivado</source>
      <translation>Off</translation>
    </message>
    <message>
      <source>Desemparejar</source>
      <translation>Unpair</translation>
    </message>
    <message>
      <source>Desemparejar todo…</source>
      <translation>Unpair All…</translation>
    </message>
    <message>
      <source>Dirección del servicio no válida</source>
      <translation>Invalid service address</translation>
    </message>
    <message>
      <source>Emparejar un iPhone o iPad</source>
      <translation>Pair an iPhone or iPad</translation>
    </message>
    <message>
      <source>En el iPhone abre Kelomar, toca **+ → Escanear código QR** y apunta a este código. También puedes escanearlo con la app Cámara.</source>
      <translation>On the iPhone, open Kelomar, tap **+ → Scan QR Code** and point it at this code. You can also scan it with the Camera app.</translation>
    </message>
    <message>
      <source>Enlace copiado</source>
      <translation>Link copied</translation>
    </message>
    <message>
      <source>La conexión se cerró.</source>
      <translation>The connection was closed.</translation>
    </message>
    <message>
      <source>La dirección debe empezar por wss:// o ws://</source>
      <translation>The address must start with wss:// or ws://</translation>
    </message>
    <message>
      <source>No se pudo conectar: </source>
      <translation>Could not connect: </translation>
    </message>
    <message>
      <source>Permitir acceso fuera de casa</source>
      <translation>Allow access away from home</translation>
    </message>
    <message>
      <source>Permitir el acceso a la red local…</source>
      <translation>Allow local network access…</translation>
    </message>
    <message>
      <source>Red local</source>
      <translation>Local network</translation>
    </message>
    <message>
      <source>Salir</source>
      <translation>Quit</translation>
    </message>
    <message>
      <source>Se crean claves nuevas. Los iPhone y iPad emparejados tendrán que escanear el código QR otra vez.</source>
      <translation>New keys are created. Paired iPhones and iPads will have to scan the QR code again.</translation>
    </message>
    <message>
      <source>Servidor de conexión remota</source>
      <translation>Remote connection server</translation>
    </message>
    <message>
      <source>Sin conexión a internet</source>
      <translation>No internet connection</translation>
    </message>
    <message>
      <source>Solo cambia esto si alojas tu propio servidor (carpeta relay/ del proyecto). Después vuelve a emparejar tus dispositivos.</source>
      <translation>Only change this if you host your own server (the project's relay/ folder). Then pair your devices again.</translation>
    </message>
    <message>
      <source>Usar el servidor de Kelomar</source>
      <translation>Use the Kelomar server</translation>
    </message>
    <message>
      <source>Visible</source>
      <translation>Visible</translation>
    </message>
    <message>
      <source>red local</source>
      <translation>local network</translation>
    </message>
    <message>
      <source>remoto</source>
      <translation>remote</translation>
    </message>
    <message>
      <source>¿Desemparejar todos los dispositivos?</source>
      <translation>Unpair all devices?</translation>
    </message>
    <message>
      <source>Kelomar Dovevev ya está en marcha para este usuario.</source>
      <translation>Kelomar Dovevev is already running for this user.</translation>
    </message>
    <message>
      <source>, columna </source>
      <translation>, column </translation>
    </message>
    <message>
      <source>, línea </source>
      <translation>, line </translation>
    </message>
    <message>
      <source>. El acceso remoto queda desactivado hasta que se corrija.</source>
      <translation>. Remote access stays off until it is fixed.</translation>
    </message>
    <message>
      <source>No se pudo desemparejar</source>
      <translation>Could not unpair</translation>
    </message>
    <message>
      <source>No se pudo guardar la identidad nueva: los dispositivos emparejados siguen pudiendo conectarse. Comprueba que quede espacio en el disco y que el llavero esté desbloqueado, y vuelve a intentarlo.</source>
      <translation>The new identity could not be saved: paired devices can still connect. Check that the disk has free space and the keyring is unlocked, then try again.</translation>
    </message>
    <message>
      <source>No se puede leer </source>
      <translation>Cannot read </translation>
    </message>
    <message>
      <source>no se podía leer; se guardó como </source>
      <translation>could not be read; it was kept as </translation>
    </message>
    <message>
      <source>no se pudo guardar el ajuste; vale solo hasta que se cierre.</source>
      <translation>the setting could not be saved; it holds only until the program quits.</translation>
    </message>
    <message>
      <source>el dispositivo cerró la sesión</source>
      <translation>the device closed the session</translation>
    </message>
    <message>
      <source>el dispositivo no completó el saludo</source>
      <translation>the device did not complete the greeting</translation>
    </message>
    <message>
      <source>el servidor VNC cerró la conexión</source>
      <translation>the VNC server closed the connection</translation>
    </message>
    <message>
      <source>llegó un mensaje que no se pudo descifrar</source>
      <translation>a message arrived that could not be decrypted</translation>
    </message>
    <message>
      <source>se perdió la conexión con el dispositivo</source>
      <translation>the connection to the device was lost</translation>
    </message>
    <message>
      <source>se terminó en este equipo</source>
      <translation>ended on this computer</translation>
    </message>
    <message>
      <source>El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el equipo y que tenga internet.</source>
      <translation>The computer is not connected. Check that Kelomar Dovevev is open on it and that it has internet access.</translation>
    </message>
    <message>
      <source>El equipo no está en esta red.</source>
      <translation>The computer is not on this network.</translation>
    </message>
    <message>
      <source>El equipo no respondió a tiempo.</source>
      <translation>The computer did not answer in time.</translation>
    </message>
    <message>
      <source>El servicio remoto rechazó la conexión. Vuelve a emparejar el equipo.</source>
      <translation>The remote service refused the connection. Pair the computer again.</translation>
    </message>
    <message>
      <source>Este código da acceso a este equipo: no lo compartas.</source>
      <translation>This code gives access to this computer: do not share it.</translation>
    </message>
    <message>
      <source>Kelomar Dovevev sigue funcionando en la bandeja del sistema aunque cierres esta ventana. Si no ves su icono (una pantalla), puede que tu escritorio no muestre la bandeja: vuelve a abrir la aplicación para ver esta ventana.</source>
      <translation>Kelomar Dovevev keeps running in the system tray after you close this window. If you cannot see its icon (a screen), your desktop may not show the tray: open the application again to see this window.</translation>
    </message>
    <message>
      <source>Sin avahi-daemon: inícialo</source>
      <translation>No avahi-daemon: start it</translation>
    </message>
    <message>
      <source>Este escritorio no tiene bandeja del sistema, así que Kelomar Dovevev no muestra ningún icono. Sigue funcionando aunque cierres esta ventana: vuelve a abrir la aplicación para verla.</source>
      <translation>This desktop has no system tray, so Kelomar Dovevev shows no icon. It keeps running after you close this window: open the application again to see it.</translation>
    </message>
    <message>
      <source> no se entiende: debe decir «keyring» o «file».</source>
      <translation> cannot be understood: it must say “keyring” or “file”.</translation>
    </message>
    <message>
      <source> no se pudo volver a leer</source>
      <translation> could not be read back</translation>
    </message>
    <message>
      <source>. Se usa la guardada más recientemente, la de </source>
      <translation>. The one stored most recently is used, the one in </translation>
    </message>
    <message>
      <source>: los dispositivos emparejados con la otra tendrán que escanear el código QR otra vez.</source>
      <translation>: devices paired with the other will have to scan the QR code again.</translation>
    </message>
    <message>
      <source>; se usa la guardada en </source>
      <translation>; using the one stored in </translation>
    </message>
    <message>
      <source>; sigue en </source>
      <translation>; it stays in </translation>
    </message>
    <message>
      <source>Aún no hay identidad; se creará en </source>
      <translation>There is no identity yet; it will be created in </translation>
    </message>
    <message>
      <source>El código aparecerá cuando la identidad del equipo esté guardada.</source>
      <translation>The code will appear once this computer's identity is stored.</translation>
    </message>
    <message>
      <source>El llavero está bloqueado: desbloquéalo.</source>
      <translation>The keyring is locked: unlock it.</translation>
    </message>
    <message>
      <source>El llavero no pudo guardar la identidad: desbloquéalo.</source>
      <translation>The keyring could not store the identity: unlock it.</translation>
    </message>
    <message>
      <source>En espera</source>
      <translation>Waiting</translation>
    </message>
    <message>
      <source>Guardada</source>
      <translation>Stored</translation>
    </message>
    <message>
      <source>Había dos identidades distintas, una en el llavero y otra en </source>
      <translation>There were two different identities, one in the keyring and one in </translation>
    </message>
    <message>
      <source>Identidad del equipo</source>
      <translation>Computer identity</translation>
    </message>
    <message>
      <source>La identidad guardada en </source>
      <translation>The identity stored in </translation>
    </message>
    <message>
      <source>La identidad se guarda ahora en </source>
      <translation>The identity is now stored in </translation>
    </message>
    <message>
      <source>La identidad ya está en </source>
      <translation>The identity is already in </translation>
    </message>
    <message>
      <source>No había identidad en </source>
      <translation>There was no identity in </translation>
    </message>
    <message>
      <source>No se pudo anotar dónde guardar la identidad.</source>
      <translation>Could not record where to store the identity.</translation>
    </message>
    <message>
      <source>No se pudo anotar el cambio</source>
      <translation>Could not record the change</translation>
    </message>
    <message>
      <source>No se pudo guardar la identidad en </source>
      <translation>Could not store the identity in </translation>
    </message>
    <message>
      <source>No se pudo guardar la identidad nueva en </source>
      <translation>Could not store the new identity in </translation>
    </message>
    <message>
      <source>No se pudo leer la identidad guardada en </source>
      <translation>Could not read the identity stored in </translation>
    </message>
    <message>
      <source>No se puede abrir el llavero, donde está la identidad. Inicia sesión en el escritorio, o muévela a un archivo con kelomar-dovevevd --identity-store file.</source>
      <translation>Cannot open the keyring, where the identity is. Log in to the desktop, or move it to a file with kelomar-dovevevd --identity-store file.</translation>
    </message>
    <message>
      <source>Se interrumpió el cambio</source>
      <translation>The move was interrupted</translation>
    </message>
    <message>
      <source>el llavero</source>
      <translation>the keyring</translation>
    </message>
    <message>
      <source>. Queda una copia que no se pudo borrar en </source>
      <translation>. A copy that could not be deleted remains in </translation>
    </message>
    <message>
      <source>No se puede usar </source>
      <translation>Cannot use </translation>
    </message>
    <message>
      <source>debe ser true o false</source>
      <translation>must be true or false</translation>
    </message>
    <message>
      <source>debe ser un número entero de 1 a 65535</source>
      <translation>must be a whole number from 1 to 65535</translation>
    </message>
    <message>
      <source>debe ser un texto entre comillas</source>
      <translation>must be a text in quotes</translation>
    </message>
    <message>
      <source> no se usa: </source>
      <translation> is not used: </translation>
    </message>
    <message>
      <source>. Solo tú debes poder escribir en esa carpeta y en las de encima, y leer sus archivos.</source>
      <translation>. Only you should be able to write to that folder and the ones above it, and to read its files.</translation>
    </message>
    <message>
      <source>es de otro usuario</source>
      <translation>belongs to another user</translation>
    </message>
    <message>
      <source>es un enlace simbólico</source>
      <translation>is a symbolic link</translation>
    </message>
    <message>
      <source>no es un archivo normal</source>
      <translation>is not a regular file</translation>
    </message>
    <message>
      <source>no se pudo comprobar: </source>
      <translation>could not be checked: </translation>
    </message>
    <message>
      <source>otros usuarios pueden escribir en ella</source>
      <translation>other users can write to it</translation>
    </message>
    <message>
      <source>otros usuarios pueden leerlo o escribir en él</source>
      <translation>other users can read or write it</translation>
    </message>
    <message>
      <source>); se reintentará</source>
      <translation>); trying again shortly</translation>
    </message>
    <message>
      <source>No se pudo abrir el puerto de escucha (</source>
      <translation>Could not open the listening port (</translation>
    </message>
    <message>
      <source>No se pudo tomar el bloqueo del agente </source>
      <translation>Could not take the agent's lock </translation>
    </message>
    <message>
      <source> ya lo atiende otro agente: no se reemplaza.</source>
      <translation> is served by another agent: not replaced.</translation>
    </message>
    <message>
      <source>No se usa la carpeta </source>
      <translation>Not using the folder </translation>
    </message>
    <message>
      <source>no es una carpeta</source>
      <translation>it is not a folder</translation>
    </message>
    <message>
      <source>es de otro usuario (uid </source>
      <translation>it belongs to another user (uid </translation>
    </message>
    <message>
      <source>otros usuarios pueden acceder a ella (modo </source>
      <translation>other users can access it (mode </translation>
    </message>
    <message>
      <source> no es un socket: no se reemplaza.</source>
      <translation> is not a socket: it is not replaced.</translation>
    </message>
    <message>
      <source>No se pudo quitar el socket viejo </source>
      <translation>Could not remove the old socket </translation>
    </message>
    <message>
      <source>No se pudo mirar </source>
      <translation>Could not look at </translation>
    </message>
    <message>
      <source>No se pudo crear el socket </source>
      <translation>Could not create the socket </translation>
    </message>
    <message>
      <source>No se pudo escuchar en </source>
      <translation>Could not listen on </translation>
    </message>
    <message>
      <source>La petición no es un objeto JSON con un «verb» de texto.</source>
      <translation>The request is not a JSON object with a text “verb”.</translation>
    </message>
    <message>
      <source>El agente no conoce esa orden.</source>
      <translation>The agent does not know that command.</translation>
    </message>
    <message>
      <source>La petición es demasiado larga.</source>
      <translation>The request is too long.</translation>
    </message>
    <message>
      <source>La petición no llegó entera a tiempo.</source>
      <translation>The request did not arrive whole in time.</translation>
    </message>
    <message>
      <source>El agente atiende demasiadas conexiones de control.</source>
      <translation>The agent is serving too many control connections.</translation>
    </message>
    <message>
      <source> escucha otro usuario (uid </source>
      <translation> another user is listening (uid </translation>
    </message>
    <message>
      <source>El agente en marcha cerró la conexión sin responder.</source>
      <translation>The running agent closed the connection without answering.</translation>
    </message>
    <message>
      <source>El agente en marcha no respondió a tiempo.</source>
      <translation>The running agent did not answer in time.</translation>
    </message>
    <message>
      <source>El agente en marcha rechazó la orden: </source>
      <translation>The running agent refused the command: </translation>
    </message>
    <message>
      <source>El agente en marcha respondió algo que no se entiende.</source>
      <translation>The running agent answered something that cannot be understood.</translation>
    </message>
    <message>
      <source>En </source>
      <translation>On </translation>
    </message>
    <message>
      <source>Kelomar Dovevev está en marcha, pero no se le puede pedir: </source>
      <translation>Kelomar Dovevev is running, but cannot be asked: </translation>
    </message>
    <message>
      <source>Nadie escucha en </source>
      <translation>Nobody is listening on </translation>
    </message>
    <message>
      <source>No se pudo conectar con </source>
      <translation>Could not connect to </translation>
    </message>
    <message>
      <source>No se pudo enviar la orden al agente en marcha.</source>
      <translation>Could not send the command to the running agent.</translation>
    </message>
    <message>
      <source> debe ser una fecha UTC como 2025-01-31T08:00:00Z</source>
      <translation> must be a UTC time such as 2025-01-31T08:00:00Z</translation>
    </message>
    <message>
      <source>, visto por última vez el </source>
      <translation>, last seen on </translation>
    </message>
    <message>
      <source>El agente se está cerrando.</source>
      <translation>The agent is shutting down.</translation>
    </message>
    <message>
      <source>Falta «device»: el id o el nombre del dispositivo.</source>
      <translation>“device” is missing: the device’s id or name.</translation>
    </message>
    <message>
      <source>Ningún dispositivo emparejado tiene el id o el nombre «</source>
      <translation>No paired device has the id or name “</translation>
    </message>
    <message>
      <source>No se olvidó el dispositivo: </source>
      <translation>The device was not forgotten: </translation>
    </message>
    <message>
      <source>No se usa la lista de dispositivos emparejados: </source>
      <translation>The list of paired devices is not used: </translation>
    </message>
    <message>
      <source>Se rechazó un dispositivo no emparejado</source>
      <translation>An unpaired device was refused</translation>
    </message>
    <message>
      <source>Varios dispositivos se llaman «</source>
      <translation>Several devices are called “</translation>
    </message>
    <message>
      <source>debe ser un objeto</source>
      <translation>must be an object</translation>
    </message>
    <message>
      <source>debe tener «devices»: una lista de dispositivos</source>
      <translation>must have “devices”: a list of devices</translation>
    </message>
    <message>
      <source>debe tener «mode»: «paired», «firstDevice» o «learning»</source>
      <translation>must have “mode”: “paired”, “firstDevice” or “learning”</translation>
    </message>
    <message>
      <source>debe tener «version»: 1</source>
      <translation>must have “version”: 1</translation>
    </message>
    <message>
      <source>emparejado el </source>
      <translation>paired on </translation>
    </message>
    <message>
      <source>en su dispositivo </source>
      <translation>in its device </translation>
    </message>
    <message>
      <source>mide más de 64 KiB</source>
      <translation>is larger than 64 KiB</translation>
    </message>
    <message>
      <source>no es JSON válido: </source>
      <translation>is not valid JSON: </translation>
    </message>
    <message>
      <source>no es un objeto JSON</source>
      <translation>is not a JSON object</translation>
    </message>
    <message>
      <source>no se guardó: la lista no es válida</source>
      <translation>was not saved: the list is not valid</translation>
    </message>
    <message>
      <source>no se guardó: pasaría de 64 KiB</source>
      <translation>was not saved: it would be larger than 64 KiB</translation>
    </message>
    <message>
      <source>no se pudo guardar</source>
      <translation>could not be saved</translation>
    </message>
    <message>
      <source>no se pudo leer</source>
      <translation>could not be read</translation>
    </message>
    <message>
      <source>no tiene carpeta: el usuario no tiene carpeta personal</source>
      <translation>has no folder: the user has no home folder</translation>
    </message>
    <message>
      <source>tiene la clave del dispositivo </source>
      <translation>has the key of device </translation>
    </message>
    <message>
      <source>tiene «</source>
      <translation>has “</translation>
    </message>
    <message>
      <source>«key» debe ser su clave, 64 cifras hexadecimales en minúscula</source>
      <translation>“key” must be its key, 64 lowercase hex digits</translation>
    </message>
    <message>
      <source>«name» debe ser un texto de 1 a 64 caracteres que se puedan mostrar</source>
      <translation>“name” must be a text of 1 to 64 characters that can be shown</translation>
    </message>
    <message>
      <source>» dos veces en un objeto</source>
      <translation>” twice in one object</translation>
    </message>
    <message>
      <source>»: indica cuál por su id (</source>
      <translation>”: say which by its id (</translation>
    </message>
    <message>
      <source>Solo dispositivos emparejados</source>
      <translation>Paired devices only</translation>
    </message>
  </context>
</TS>