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
      <source> no se usa: otro usuario puede leer o cambiar su archivo. Solo tú debes poder leer el archivo y escribir en su carpeta: </source>
      <translation> is not used: another user can read or change its file. Only you should be able to read the file and write to its folder: </translation>
    </message>
    <message>
      <source> no tiene un enlace de emparejamiento válido y no se cambia; bórralo con --forget si sobra: </source>
      <translation> has no valid pairing link and is left as it is; remove it with --forget if it is not needed: </translation>
    </message>
    <message>
      <source> pantalla: </source>
      <translation> display: </translation>
    </message>
    <message>
      <source> pantallas: </source>
      <translation> displays: </translation>
    </message>
    <message>
      <source> principal</source>
      <translation> main</translation>
    </message>
    <message>
      <source>--address debe ser HOST:PUERTO.</source>
      <translation>--address must be HOST:PORT.</translation>
    </message>
    <message>
      <source>--as y --replace solo se usan con pair.</source>
      <translation>--as and --replace are used with pair only.</translation>
    </message>
    <message>
      <source>--list y --forget no admiten otras opciones ni argumentos.</source>
      <translation>--list and --forget take no other options or arguments.</translation>
    </message>
    <message>
      <source>--listen debe ser DIRECCIÓN:PUERTO.</source>
      <translation>--listen must be ADDRESS:PORT.</translation>
    </message>
    <message>
      <source>--via admite lan, relay o auto.</source>
      <translation>--via takes lan, relay or auto.</translation>
    </message>
    <message>
      <source>. Si es el mismo, emparejado de nuevo, añade --replace; si no, recuérdalo con otro nombre: --as NOMBRE.</source>
      <translation>. If it is the same computer, paired again, add --replace; otherwise remember it by another name: --as NAME.</translation>
    </message>
    <message>
      <source>. Usa --list para verlos.</source>
      <translation>. Use --list to see them.</translation>
    </message>
    <message>
      <source>Argumento desconocido: </source>
      <translation>Unknown argument: </translation>
    </message>
    <message>
      <source>Aviso: un enlace dado como argumento lo ven los demás usuarios de este equipo y queda en el historial de la shell. Guárdalo con «kelomar-connect pair» y conéctate por su nombre.</source>
      <translation>Warning: a link given as an argument is seen by the other users of this computer and stays in the shell's history. Save it with “kelomar-connect pair” and connect by its name.</translation>
    </message>
    <message>
      <source>Conectado a </source>
      <translation>Connected to </translation>
    </message>
    <message>
      <source>Conectado: </source>
      <translation>Connected: </translation>
    </message>
    <message>
      <source>Da un nombre, un enlace o --link-file, solo uno.</source>
      <translation>Give a name, a link or --link-file, only one.</translation>
    </message>
    <message>
      <source>Desconectado: </source>
      <translation>Disconnected: </translation>
    </message>
    <message>
      <source>El agente en marcha guardó una identidad nueva: todos los dispositivos se desemparejaron.</source>
      <translation>The running agent stored a new identity: every device was unpaired.</translation>
    </message>
    <message>
      <source>El agente en marcha no pudo guardar la identidad nueva: los dispositivos emparejados siguen pudiendo conectarse.</source>
      <translation>The running agent could not store the new identity: paired devices can still connect.</translation>
    </message>
    <message>
      <source>El archivo del equipo recordado como </source>
      <translation>The file of the computer remembered as </translation>
    </message>
    <message>
      <source>El enlace de emparejamiento no empieza por kelomar://.</source>
      <translation>The pairing link does not start with kelomar://.</translation>
    </message>
    <message>
      <source>El enlace de emparejamiento no se puede leer.</source>
      <translation>The pairing link cannot be read.</translation>
    </message>
    <message>
      <source>El enlace de emparejamiento tiene una versión desconocida (v).</source>
      <translation>The pairing link has an unknown version (v).</translation>
    </message>
    <message>
      <source>El enlace no es de emparejamiento (se esperaba kelomar://pair).</source>
      <translation>The link is not a pairing link (kelomar://pair was expected).</translation>
    </message>
    <message>
      <source>El equipo cerró la conexión sin responder: puede estar ocupado o reiniciándose. Vuelve a intentarlo.</source>
      <translation>The computer closed the connection without answering: it may be busy or restarting. Try again.</translation>
    </message>
    <message>
      <source>El equipo recordado como </source>
      <translation>The computer remembered as </translation>
    </message>
    <message>
      <source>El identificador del equipo (id) del enlace no es válido.</source>
      <translation>The link's computer identifier (id) is not valid.</translation>
    </message>
    <message>
      <source>El nombre del equipo no sirve para recordarlo; elige uno con --as NOMBRE.</source>
      <translation>The computer's name cannot be used to remember it; choose one with --as NAME.</translation>
    </message>
    <message>
      <source>Equipo recordado como </source>
      <translation>Computer remembered as </translation>
    </message>
    <message>
      <source>Escuchando en el puerto </source>
      <translation>Listening on port </translation>
    </message>
    <message>
      <source>Esperando visores VNC en </source>
      <translation>Waiting for VNC viewers on </translation>
    </message>
    <message>
      <source>Falta el nombre del equipo (n) en el enlace.</source>
      <translation>The link lacks the computer's name (n).</translation>
    </message>
    <message>
      <source>Falta el valor de </source>
      <translation>Missing the value of </translation>
    </message>
    <message>
      <source>Hay varios equipos recordados; di a cuál conectarte:</source>
      <translation>Several computers are remembered; say which one to connect to:</translation>
    </message>
    <message>
      <source>Kelomar Dovevev está en marcha: ciérralo antes de mover la identidad.</source>
      <translation>Kelomar Dovevev is running: quit it before moving the identity.</translation>
    </message>
    <message>
      <source>La clave compartida (p) del enlace no es válida.</source>
      <translation>The link's shared key (p) is not valid.</translation>
    </message>
    <message>
      <source>La clave de este equipo no se usa: otro usuario puede leerla o cambiarla. Solo tú debes poder leer el archivo y escribir en su carpeta: </source>
      <translation>This computer's key is not used: another user can read or change it. Only you should be able to read the file and write to its folder: </translation>
    </message>
    <message>
      <source>La clave del equipo (k) del enlace no es válida.</source>
      <translation>The link's computer key (k) is not valid.</translation>
    </message>
    <message>
      <source>La dirección del servicio remoto (r) del enlace no es válida.</source>
      <translation>The link's remote service address (r) is not valid.</translation>
    </message>
    <message>
      <source>La sesión cifrada caducó.</source>
      <translation>The encrypted session expired.</translation>
    </message>
    <message>
      <source>Las órdenes como --unpair no llegarán a este agente.</source>
      <translation>Commands such as --unpair will not reach this agent.</translation>
    </message>
    <message>
      <source>Mensaje cifrado inválido.</source>
      <translation>Invalid encrypted message.</translation>
    </message>
    <message>
      <source>No es un enlace ni el nombre de un equipo recordado: </source>
      <translation>Neither a link nor the name of a remembered computer: </translation>
    </message>
    <message>
      <source>No hay carpeta de datos para guardar la clave de este equipo.</source>
      <translation>There is no data folder to keep this computer's key in.</translation>
    </message>
    <message>
      <source>No hay carpeta de datos para recordar equipos.</source>
      <translation>There is no data folder to remember computers in.</translation>
    </message>
    <message>
      <source>No hay ningún equipo recordado como </source>
      <translation>No computer is remembered as </translation>
    </message>
    <message>
      <source>No hay ningún equipo recordado. Emparéjalo con «kelomar-connect pair», que lee su enlace de emparejamiento.</source>
      <translation>No computer is remembered. Pair it with “kelomar-connect pair”, which reads its pairing link.</translation>
    </message>
    <message>
      <source>No llegó ningún enlace de emparejamiento: pásalo por la entrada estándar o con --link-file.</source>
      <translation>No pairing link arrived: pass it on standard input or with --link-file.</translation>
    </message>
    <message>
      <source>No se pudo guardar la identidad nueva: los dispositivos emparejados siguen pudiendo conectarse.</source>
      <translation>The new identity could not be stored: paired devices can still connect.</translation>
    </message>
    <message>
      <source>No se pudo leer la identidad guardada.</source>
      <translation>The stored identity could not be read.</translation>
    </message>
    <message>
      <source>No se pudo verificar el equipo. Vuelve a emparejarlo.</source>
      <translation>The computer could not be verified. Pair it again.</translation>
    </message>
    <message>
      <source>No se puede borrar el equipo recordado como </source>
      <translation>Cannot remove the computer remembered as </translation>
    </message>
    <message>
      <source>No se puede escuchar en </source>
      <translation>Cannot listen on </translation>
    </message>
    <message>
      <source>No se puede guardar el equipo recordado como </source>
      <translation>Cannot save the computer remembered as </translation>
    </message>
    <message>
      <source>No se puede guardar la clave de este equipo: </source>
      <translation>Cannot save this computer's key: </translation>
    </message>
    <message>
      <source>No se puede leer el archivo del enlace: </source>
      <translation>Cannot read the link's file: </translation>
    </message>
    <message>
      <source>No se puede leer la clave de este equipo: </source>
      <translation>Cannot read this computer's key: </translation>
    </message>
    <message>
      <source>No se pueden leer los equipos recordados: </source>
      <translation>Cannot read the remembered computers: </translation>
    </message>
    <message>
      <source>Para conectarte: kelomar-connect </source>
      <translation>To connect: kelomar-connect </translation>
    </message>
    <message>
      <source>Pega el enlace de emparejamiento del equipo y pulsa Intro:</source>
      <translation>Paste the computer's pairing link and press Enter:</translation>
    </message>
    <message>
      <source>Se actualizó el equipo recordado como </source>
      <translation>Updated the computer remembered as </translation>
    </message>
    <message>
      <source>Se olvidó el equipo recordado como </source>
      <translation>Forgot the computer remembered as </translation>
    </message>
    <message>
      <source>Sobran argumentos: da un solo nombre o enlace.</source>
      <translation>Too many arguments: give a single name or link.</translation>
    </message>
    <message>
      <source>Todos los dispositivos se desemparejaron.</source>
      <translation>Every device was unpaired.</translation>
    </message>
    <message>
      <source>Un nombre de equipo recordado tiene hasta 64 bytes de letras, cifras y -_.+, y no empieza por - ni por punto.</source>
      <translation>A remembered computer's name has up to 64 bytes of letters, digits and -_.+, and starts with neither - nor a dot.</translation>
    </message>
    <message>
      <source>Usa --help para ver las opciones.</source>
      <translation>Use --help to see the options.</translation>
    </message>
    <message>
      <source>Uso: kelomar-connect pair [--as NOMBRE] [--replace] [--link-file ARCHIVO]
     kelomar-connect [opciones] [NOMBRE]
     kelomar-connect [opciones] --link-file ARCHIVO
     kelomar-connect --list | --forget NOMBRE
     kelomar-connect [opciones] 'kelomar://pair?...'

pair lee el enlace de emparejamiento de la entrada estándar (o de --link-file) y
recuerda el equipo con su nombre; después basta con kelomar-connect NOMBRE, o
solo kelomar-connect si hay un solo equipo recordado. Un enlace dado como
argumento lo ven los demás usuarios de esta máquina y queda en el historial de
la shell.

Abre una sesión cifrada con el equipo por cada visor VNC que se conecte a la
dirección local.

  --via lan|relay|auto   ruta: la red local, el servicio remoto del enlace, o auto
                         (por omisión): la red local durante 2 segundos y, si el
                         equipo no responde en ella, el servicio remoto
  --address HOST:PUERTO  dónde escucha el equipo en la red local; sin esta opción se
                         busca por DNS-SD (_kelomar._tcp)
  --listen DIR:PUERTO    dónde esperar a los visores (por omisión 127.0.0.1:5901)
  --name NOMBRE          el nombre con que este cliente se presenta al equipo
  --link-file ARCHIVO    lee el enlace de un archivo
  --as NOMBRE            con pair: el nombre con que recordar el equipo (por
                         omisión, el suyo: letras, cifras y -_.+)
  --replace              con pair: reemplaza otro equipo recordado con ese nombre
  --list                 muestra los nombres de los equipos recordados
  --forget NOMBRE        olvida un equipo recordado
  --help                 muestra esta ayuda
  --version              muestra la versión

Códigos de salida:
  0  detenido (SIGINT o SIGTERM); pair, --list o --forget hechos
  1  no se pudo empezar (clave de este cliente, equipos recordados, dirección de escucha)
  2  argumentos, enlace o nombre no válidos
  3  el equipo no se pudo verificar o el servicio remoto lo rechazó: vuelve a emparejarlo
  4  el equipo no está en esta red, no está conectado al servicio remoto o no respondió
</source>
      <translation>Usage: kelomar-connect pair [--as NAME] [--replace] [--link-file FILE]
       kelomar-connect [options] [NAME]
       kelomar-connect [options] --link-file FILE
       kelomar-connect --list | --forget NAME
       kelomar-connect [options] 'kelomar://pair?...'

pair reads the pairing link from standard input (or from --link-file) and
remembers the computer by its name; after that kelomar-connect NAME is enough,
or just kelomar-connect when only one computer is remembered. A link given as
an argument is seen by the other users of this machine and stays in the
shell's history.

Opens an encrypted session with the computer for each VNC viewer that connects
to the local address.

  --via lan|relay|auto   route: the local network, the link's remote service, or
                         auto (the default): the local network for 2 seconds and,
                         if the computer does not answer there, the remote service
  --address HOST:PORT    where the computer listens on the local network; without
                         this option it is looked up by DNS-SD (_kelomar._tcp)
  --listen ADDR:PORT     where to wait for viewers (default 127.0.0.1:5901)
  --name NAME            the name this client gives itself to the computer
  --link-file FILE       read the link from a file
  --as NAME              with pair: the name to remember the computer by
                         (default: its own, in letters, digits and -_.+)
  --replace              with pair: replace another computer remembered by that name
  --list                 show the names of the remembered computers
  --forget NAME          forget a remembered computer
  --help                 show this help
  --version              show the version

Exit codes:
  0  stopped (SIGINT or SIGTERM); pair, --list or --forget done
  1  could not start (this client's key, remembered computers, listening address)
  2  invalid arguments, link or name
  3  the computer could not be verified or the remote service refused it: pair it again
  4  the computer is not on this network, not connected to the remote service, or did not answer
</translation>
    </message>
    <message>
      <source>Uso: kelomar-dovevev [--autostart]
La aplicación de la bandeja de Kelomar Dovevev: hace que el servidor VNC de
este equipo se pueda alcanzar desde los iPhone y iPad emparejados, cifrado de
extremo a extremo, y muestra el estado y el enlace de emparejamiento en la
bandeja y en su ventana. Se ejecuta una copia por usuario; abrirlo de nuevo
trae al frente la ventana de esa copia.

  --autostart  iniciado con la sesión (la entrada de inicio automático lo
               pasa): si ya hay un dispositivo emparejado, queda en la bandeja
  --help       muestra esta ayuda y sale
  --version    muestra la versión y sale

También admite las opciones propias de Qt (-platform NOMBRE, por ejemplo).

Códigos de salida: 0 cuando se cierra, 1 cuando el agente ya se ejecuta para
este usuario en kelomar-dovevevd o no se puede tomar su bloqueo.
</source>
      <translation>Usage: kelomar-dovevev [--autostart]
The tray application of Kelomar Dovevev: makes this computer's VNC server
reachable from paired iPhones and iPads, end-to-end encrypted, and shows the
status and the pairing link in the tray and in its window. One copy runs per
user; starting it again brings that copy's window to the front.

  --autostart  started with the login session (the autostart entry passes it):
               once a device has paired, stay in the tray
  --help       show this help and exit
  --version    show the version and exit

Qt's own options (-platform NAME, say) are accepted too.

Exit status: 0 when it quits, 1 when the agent already runs for this user in
kelomar-dovevevd or its lock cannot be taken.
</translation>
    </message>
    <message>
      <source>Uso: kelomar-dovevevd [OPCIÓN]
Hace que el servidor VNC de este equipo (127.0.0.1:5900, o la preferencia
"vncPort") se pueda alcanzar desde los iPhone y iPad emparejados, cifrado de
extremo a extremo.

  --pairing [--browser-qr]
              muestra el enlace de emparejamiento y su código QR y, con el
              acceso remoto activado, el enlace para el navegador; mientras
              sigue en marcha (hasta Intro, Ctrl-C o el final de su entrada,
              10 minutos como mucho) el agente en marcha acepta dispositivos
              nuevos. Con --browser-qr, el código QR es el del enlace para el
              navegador
  --devices   muestra los dispositivos emparejados: su id, su nombre, cuándo
              se emparejaron y cuándo se vieron por última vez
  --forget-device ID|NOMBRE
              olvida un dispositivo (si varios tienen ese nombre, pide el id);
              el agente en marcha cierra sus sesiones abiertas
  --unpair    revoca todos los emparejamientos: crea una identidad nueva del
              equipo (la crea el agente en marcha cuando se le pide por su
              socket de control, para que nunca haya más de una identidad en
              uso), vacía la lista de dispositivos emparejados y dice si se
              guardó
  --identity-store keyring|file
              mueve la identidad del equipo al llavero del escritorio o a un
              archivo en $XDG_DATA_HOME/kelomar-dovevev (sin ningún agente en
              marcha); los emparejamientos siguen valiendo
  --help      muestra esta ayuda y sale
  --version   muestra la versión y sale

Sin opciones ejecuta el agente hasta SIGINT o SIGTERM, y muestra cada cambio
de estado. El enlace de emparejamiento solo se muestra cuando la salida es una
terminal: quien lo tenga puede conectarse a este equipo. Iniciado por systemd
(kelomar-dovevevd.service), avisa a systemd cuando está listo y cuando se
detiene.

Solo se conectan los dispositivos emparejados: uno nuevo se empareja en su
primera sesión mientras se muestra el código (--pairing, o el panel de la
bandeja) o, con una identidad nueva, el primero que se conecte. A los demás
se les cierra la conexión antes de responderles, y el estado muestra cuándo
se rechazó el último. Los dispositivos de antes de la lista se aprenden en su
próxima sesión hasta que se muestra el código o la lista por primera vez. La
preferencia "onlyPairedDevices": false deja entrar, como antes, a quien tenga
el enlace.

La identidad del equipo vive en un solo almacén, elegido cuando se guarda por
primera vez: el llavero cuando un bus de sesión ofrece uno, si no un archivo.
Todas las formas de iniciarlo usan ese almacén; mientras no puede responder
(un llavero bloqueado), el agente lo espera y no sirve nada.

El agente en marcha escucha en $XDG_RUNTIME_DIR/kelomar-dovevev/control.socket
(una carpeta en la que solo puede entrar este usuario); las opciones de arriba
le hablan ahí. Sin agente en marcha, --devices y --forget-device usan la
lista ($XDG_DATA_HOME/kelomar-dovevev/paired-devices.json) directamente.

Códigos de salida: 0 si todo fue bien; 1 cuando el agente no puede ejecutarse
(hay otro en marcha, o no se puede tomar su bloqueo), no se puede llegar al
agente en marcha, la identidad del equipo no se puede leer, guardar ni mover,
no se abrió el emparejamiento con un agente en marcha, o la lista de
dispositivos emparejados no se puede usar, no tiene ese dispositivo o no se
guardó; 2 ante un error de uso.
</source>
      <translation>Usage: kelomar-dovevevd [OPTION]
Makes this computer's VNC server (127.0.0.1:5900, or the "vncPort" preference)
reachable from paired iPhones and iPads, end-to-end encrypted.

  --pairing [--browser-qr]
              print the pairing link and its QR code and, with remote access
              on, the browser link; while it keeps running (until Enter,
              Ctrl-C or the end of its input, at most 10 minutes) the running
              agent takes new devices. With --browser-qr the QR code is the
              browser link's
  --devices   list the paired devices: their id, their name, when they were
              paired and when they were last seen
  --forget-device ID|NAME
              forget one device (when several have that name, ask by id);
              the running agent ends its open sessions
  --unpair    revoke every pairing: make a new host identity (a running agent
              does it when asked through its control socket, so that only
              one identity is ever in use), empty the list of paired devices
              and say whether it was stored
  --identity-store keyring|file
              move the host identity to the desktop's keyring or to a file
              in $XDG_DATA_HOME/kelomar-dovevev (no agent may be running);
              pairings stay valid
  --help      show this help and exit
  --version   show the version and exit

Without an option it runs the agent until SIGINT or SIGTERM, printing each
change of status. The pairing link is printed only when the output is a
terminal: whoever holds it can connect to this computer. Started by systemd
(kelomar-dovevevd.service), it tells systemd when it is ready and when it
stops.

Only paired devices connect: a new one pairs at its first session while the
code is shown (--pairing, or the tray's panel) or, on a new identity, the
first one to connect. Any other is closed before it is answered, and the
status shows when the last one was refused. Devices from before the list
are learned at their next session until the code or the list is first
shown. The preference "onlyPairedDevices": false lets anyone with the link
in, as before.

The host identity lives in one store, chosen when it is first stored: the
keyring when a session bus offers one, a file otherwise. Every way of
starting uses that store; while it cannot answer (a locked keyring), the
agent waits for it and serves nothing.

The running agent listens on $XDG_RUNTIME_DIR/kelomar-dovevev/control.socket
(a folder only this user may enter); the options above speak to it there.
With no agent running, --devices and --forget-device use the list
($XDG_DATA_HOME/kelomar-dovevev/paired-devices.json) directly.

Exit status: 0 on success, 1 when the agent cannot run (another one is
running, or its lock cannot be taken), the running agent cannot be reached,
the host identity cannot be read, stored or moved, the pairing window was
not opened on a running agent, or the list of paired devices cannot be
used, does not have that device or was not stored, 2 on a usage error.
</translation>
    </message>
    <message>
      <source>Ya hay otro equipo recordado como </source>
      <translation>Another computer is already remembered as </translation>
    </message>
    <message>
      <source>kelomar-dovevevd: opción desconocida </source>
      <translation>kelomar-dovevevd: unknown option </translation>
    </message>
    <message>
      <source>pair solo admite --link-file, --as y --replace: el enlace llega por la entrada estándar o en el archivo.</source>
      <translation>pair takes only --link-file, --as and --replace: the link comes on standard input or in the file.</translation>
    </message>
    <message>
      <source>pair, --list y --forget no se combinan.</source>
      <translation>pair, --list and --forget do not combine.</translation>
    </message>
    <message>
      <source>pantallas desconocidas</source>
      <translation>unknown displays</translation>
    </message>
    <message>
      <source>por el servicio remoto</source>
      <translation>through the remote service</translation>
    </message>
    <message>
      <source>por la red local</source>
      <translation>over the local network</translation>
    </message>
    <message>
      <source>sin pantallas</source>
      <translation>no displays</translation>
    </message>
    <message>
      <source>todas las direcciones</source>
      <translation>all addresses</translation>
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
    <message>
      <source> min).</source>
      <translation> min).</translation>
    </message>
    <message>
      <source>Dispositivos emparejados</source>
      <translation>Paired devices</translation>
    </message>
    <message>
      <source>El agente en marcha cerró el emparejamiento.</source>
      <translation>The running agent closed pairing.</translation>
    </message>
    <message>
      <source>El agente en marcha no abrió el emparejamiento.</source>
      <translation>The running agent did not open pairing.</translation>
    </message>
    <message>
      <source>El agente en marcha termina sus sesiones abiertas.</source>
      <translation>The running agent ends its open sessions.</translation>
    </message>
    <message>
      <source>El emparejamiento está abierto: un dispositivo nuevo puede emparejarse hasta que pulses Intro o Ctrl-C (como mucho </source>
      <translation>Pairing is open: a new device can pair until you press Enter or Ctrl-C (at most </translation>
    </message>
    <message>
      <source>Emparejamiento cerrado.</source>
      <translation>Pairing closed.</translation>
    </message>
    <message>
      <source>En un navegador</source>
      <translation>In a browser</translation>
    </message>
    <message>
      <source>Kelomar Dovevev no está en marcha: no se abrió el emparejamiento. Con el agente en marcha, esta orden lo abre mientras se ejecuta.</source>
      <translation>Kelomar Dovevev is not running: pairing was not opened. With the agent running, this command opens it for as long as it runs.</translation>
    </message>
    <message>
      <source>No hay dispositivos emparejados.</source>
      <translation>No paired devices.</translation>
    </message>
    <message>
      <source>No se abrió el emparejamiento.</source>
      <translation>Pairing was not opened.</translation>
    </message>
    <message>
      <source>No se pudo vaciar la lista de dispositivos emparejados: </source>
      <translation>The list of paired devices could not be emptied: </translation>
    </message>
    <message>
      <source>Se olvidó el dispositivo: </source>
      <translation>Forgot the device: </translation>
    </message>
    <message>
      <source> bytes</source>
      <translation> bytes</translation>
    </message>
    <message>
      <source> no admite ningún valor</source>
      <translation> takes no value</translation>
    </message>
    <message>
      <source> no corresponde al certificado</source>
      <translation> does not match the certificate</translation>
    </message>
    <message>
      <source>--cluster-listen necesita una dirección a la que lleguen los demás nodos, no un comodín</source>
      <translation>--cluster-listen needs an address the other nodes can reach, not a wildcard</translation>
    </message>
    <message>
      <source>--cluster-renew-ms debe ser menor que --cluster-ttl-ms</source>
      <translation>--cluster-renew-ms must be below --cluster-ttl-ms</translation>
    </message>
    <message>
      <source>--cluster-ttl-ms debe ser mayor que --cluster-renew-ms más --redis-timeout-ms</source>
      <translation>--cluster-ttl-ms must be above --cluster-renew-ms plus --redis-timeout-ms</translation>
    </message>
    <message>
      <source>--redis no debe llevar una contraseña: cualquier usuario local puede leer la línea de órdenes; ponla en un archivo para --redis-password-file</source>
      <translation>--redis must not hold a password: a command line is readable by every local user; put it in a file for --redis-password-file</translation>
    </message>
    <message>
      <source>--redis, --node-name, --cluster-listen y --cluster-secret-file (o una credencial cluster-secret) van juntas</source>
      <translation>--redis, --node-name, --cluster-listen and --cluster-secret-file (or a cluster-secret credential) go together</translation>
    </message>
    <message>
      <source>--redis-retry-max-ms no debe ser menor que --redis-retry-ms</source>
      <translation>--redis-retry-max-ms must not be below --redis-retry-ms</translation>
    </message>
    <message>
      <source>--tls-cert y --tls-key van juntas</source>
      <translation>--tls-cert and --tls-key go together</translation>
    </message>
    <message>
      <source>Prueba con 'kelomar-relay --help'.</source>
      <translation>Try 'kelomar-relay --help'.</translation>
    </message>
    <message>
      <source>Uso: kelomar-relay [OPCIÓN]...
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

Direcciones: /v1/host?id=H y /v1/accept?id=H&amp;session=S (con "Authorization:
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
</source>
      <translation>Usage: kelomar-relay [OPTION]...
The WebSocket relay where remote clients meet their host agents. It carries
end-to-end encrypted sessions and can read none of them.

  --listen ADDR:PORT               where to listen (default 0.0.0.0:8080; port 0:
                                   any free port; IPv6 as [ADDR]:PORT)
  --metrics-listen ADDR:PORT       serve GET /metrics there instead of on the
                                   public port (e.g. 127.0.0.1:9090)
  --trusted-proxy CIDR             a proxy in front of the relay (repeatable,
                                   e.g. 10.0.0.0/8 or 127.0.0.1): from it, the
                                   client's address is taken from a PROXY
                                   protocol header (v1 or v2) or else from
                                   X-Forwarded-For (the last address that is
                                   not itself a trusted proxy)
  --threads N                      threads that serve connections (default: one
                                   per core it may run on; at most 1024)
  --tls-cert FILE                  serve TLS with this PEM certificate chain...
  --tls-key FILE                   ...and this PEM private key (both or neither;
                                   without them plain WebSocket, e.g. behind a proxy)
  --max-connections N              sockets open at once (default 20000)
  --connections-per-source N       sockets open at once from one source, before
                                   and after the upgrade (default 100)
  --clients-per-minute N           new client connections per source (an IPv4
                                   address or an IPv6 /64; burst and refill
                                   per minute; default 30)
  --registrations-per-minute N     host control connections per source
                                   (default 20)
  --failed-auth-per-minute N       host and data connections with a wrong token
                                   per source, counted apart from the hosts
                                   that authenticate (default 20)
  --pending-per-host N             clients waiting for one host at once (default 8)
  --held-messages N                messages a waiting client may send (default 16)
  --held-bytes N                   bytes a waiting client may send (default 1048576)
  --unfinished-bytes N             bytes of messages begun and not yet complete,
                                   over all connections (default 67108864)
  --announcements-per-host N       announcements queued for a host that does not
                                   read them; beyond it the oldest waiting
                                   client is refused with 4408 (default 32)
  --message-timeout-ms MS          from a message's first bytes to its last
                                   (default 30000)
  --pending-timeout-ms MS          wait for the host to join a client (default 10000)
  --upgrade-timeout-ms MS          TLS handshake plus upgrade request, and each
                                   closing handshake (default 10000)
  --idle-timeout-ms MS             silence that ends a connection; the relay
                                   pings after half of it (default 60000)
  --shutdown-timeout-ms MS         on SIGTERM/SIGINT, longest wait for the
                                   connections to close (default 3000)
  --log-summary-ms MS              repeated refusals of one kind are logged as
                                   one line with a count per interval
                                   (default 10000)
  --no-viewer                      do not serve the browser viewer page at
                                   /view (a browser that opens it gets 404)

Several relays as one (all of these with --redis):
  --redis redis://[USER@]HOST:PORT the Redis shared by the nodes: which node
                                   holds which host (USER: a Redis ACL user;
                                   never a password here, a command line is
                                   readable by every local user)
  --redis-password-file FILE       the password Redis asks for (requirepass,
                                   or USER's), sent first on every connection
                                   to Redis; the file readable by its owner
                                   only
  --node-name NAME                 this node's name, unique among the nodes
                                   (letters, digits, . _ -; at most 64)
  --cluster-listen ADDR:PORT       where the other nodes forward connections to
                                   this one; an address they can reach, never
                                   a public one (port 0: any free port)
  --cluster-secret-file FILE       the secret the nodes share (32 bytes or
                                   more, readable by its owner only)
  --cluster-ttl-ms MS              a registration's life without renewal; a
                                   node that dies is forgotten after it
                                   (default 15000)
  --cluster-renew-ms MS            how often registrations are renewed
                                   (default 5000; with --redis-timeout-ms,
                                   below --cluster-ttl-ms)
  --redis-retry-ms MS              first wait before reconnecting to Redis,
                                   doubled each time (default 250)
  --redis-retry-max-ms MS          longest such wait (default 10000)
  --redis-timeout-ms MS            longest wait for Redis to answer; then the
                                   node serves the connection itself
                                   (default 1000)

  --help                           show this help and exit
  --version                        show the version and the viewer page's
                                   SHA-384, and exit

Endpoints: /v1/host?id=H and /v1/accept?id=H&amp;session=S (with "Authorization:
Bearer TOKEN"), /v1/connect?id=H, GET /healthz, GET /metrics (Prometheus;
only on --metrics-listen when that is given), GET /view (the browser viewer
page, its files under /view/).
Close codes: 4401 bad token, 4404 host offline or unknown session, 4408 host
did not join in time or did not read its announcements, 4429 limit reached,
4000 control connection replaced by a newer one, 1008 too much sent before the
host joined or a message not finished in time, 1009 message too big (512
bytes on /v1/host, 1 MiB elsewhere), 1013 too many unfinished messages on the
relay, 1001 relay stopping.

In a cluster, a /v1/connect or /v1/accept that reaches a node which does not
hold its host is forwarded whole to the node that does; 4404 only when no
node holds it.

Started by systemd with a listening socket (socket activation), it serves
that socket instead of --listen, and tells systemd when it is ready and when
it is stopping. A cluster secret or Redis password that no flag names is
taken from the service's credentials in $CREDENTIALS_DIRECTORY, when there
is one named cluster-secret or redis-password (LoadCredential=).

SIGHUP reads the TLS certificate and key again: new connections get the new
pair, open ones keep theirs; a pair that cannot be used is logged and the
old one kept. SIGTERM or SIGINT stops the relay.

Exit status: 0 after a clean stop, 1 when it cannot start, 2 on a usage error.
</translation>
    </message>
    <message>
      <source>archivo de la contraseña de Redis</source>
      <translation>Redis password file</translation>
    </message>
    <message>
      <source>archivo del secreto del clúster</source>
      <translation>cluster secret file</translation>
    </message>
    <message>
      <source>está vacío</source>
      <translation>empty</translation>
    </message>
    <message>
      <source>falta el valor de </source>
      <translation>missing value for </translation>
    </message>
    <message>
      <source>la clave privada </source>
      <translation>the private key </translation>
    </message>
    <message>
      <source>no es un archivo regular</source>
      <translation>not a regular file</translation>
    </message>
    <message>
      <source>no se puede escuchar: </source>
      <translation>cannot listen: </translation>
    </message>
    <message>
      <source>no se puede iniciar libsodium</source>
      <translation>libsodium cannot start</translation>
    </message>
    <message>
      <source>no se puede usar el certificado </source>
      <translation>cannot use the certificate </translation>
    </message>
    <message>
      <source>no se puede usar la clave privada </source>
      <translation>cannot use the private key </translation>
    </message>
    <message>
      <source>opción desconocida </source>
      <translation>unknown option </translation>
    </message>
    <message>
      <source>pueden leerlo o escribirlo otros además de su dueño (usa chmod 600)</source>
      <translation>readable or writable by others than its owner (chmod 600 it)</translation>
    </message>
    <message>
      <source>tiene menos de </source>
      <translation>shorter than </translation>
    </message>
    <message>
      <source>tiene más de </source>
      <translation>longer than </translation>
    </message>
    <message>
      <source>un usuario de Redis en --redis necesita --redis-password-file (o una credencial redis-password)</source>
      <translation>a Redis user in --redis needs --redis-password-file (or a redis-password credential)</translation>
    </message>
    <message>
      <source>valor no válido para </source>
      <translation>invalid value for </translation>
    </message>
    <message>
      <source>Copiar enlace</source>
      <translation>Copy link</translation>
    </message>
    <message>
      <source>Copiar enlace para el navegador</source>
      <translation>Copy browser link</translation>
    </message>
    <message>
      <source>Desde un navegador</source>
      <translation>From a browser</translation>
    </message>
    <message>
      <source>Emparejado el %1 · id %2</source>
      <translation>Paired on %1 · id %2</translation>
    </message>
    <message>
      <source>Este enlace da acceso a este equipo: no lo compartas.</source>
      <translation>This link gives access to this computer: do not share it.</translation>
    </message>
    <message>
      <source>Mostrar el código otra vez</source>
      <translation>Show the code again</translation>
    </message>
    <message>
      <source>No se pudo olvidar «%1»</source>
      <translation>Could not forget “%1”</translation>
    </message>
    <message>
      <source>Olvidar</source>
      <translation>Forget</translation>
    </message>
    <message>
      <source>Olvidar…</source>
      <translation>Forget…</translation>
    </message>
    <message>
      <source>Por seguridad, el código deja de mostrarse a los 10 minutos.</source>
      <translation>For security, the code is hidden after 10 minutes.</translation>
    </message>
    <message>
      <source>Sin la app: escanéalo con la cámara o abre el enlace en cualquier navegador.</source>
      <translation>No app needed: scan it with the camera or open the link in any browser.</translation>
    </message>
    <message>
      <source>Tendrá que emparejarse de nuevo para conectarse.</source>
      <translation>It will have to pair again to connect.</translation>
    </message>
    <message>
      <source>Un dispositivo nuevo solo puede conectarse mientras este equipo muestra el código de emparejamiento. Si lo desactivas, basta con tener el enlace.</source>
      <translation>A new device can connect only while this computer shows the pairing code. If you turn this off, having the link is enough.</translation>
    </message>
    <message>
      <source>Visto por última vez: %1</source>
      <translation>Last seen: %1</translation>
    </message>
    <message>
      <source>¿Olvidar «%1» (%2)?</source>
      <translation>Forget “%1” (%2)?</translation>
    </message>
    <message>
      <source>¿Olvidar «%1»?</source>
      <translation>Forget “%1”?</translation>
    </message>
    <message>
      <source>El agente en marcha no confirmó el cierre del emparejamiento; lo cierra él mismo como mucho a los </source>
      <translation>The running agent did not confirm that pairing is closed; it closes it itself within </translation>
    </message>
    <message>
      <source> min.</source>
      <translation> min.</translation>
    </message>
  </context>
</TS>