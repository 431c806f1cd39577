// SPDX-License-Identifier: Apache-2.0
// The page's English texts, keyed by their Spanish literals. Those that
// kelomar-connect and the tray application show too read as they do there.
export default new Map([
  // The link.
  ['El enlace de emparejamiento no se puede leer.', 'The pairing link cannot be read.'],
  ['El enlace de emparejamiento tiene una versión desconocida (v).', 'The pairing link has an unknown version (v).'],
  ['El identificador del equipo (id) del enlace no es válido.', 'The computer identifier (id) in the link is not valid.'],
  ['La clave del equipo (k) del enlace no es válida.', 'The computer key (k) in the link is not valid.'],
  ['La clave compartida (p) del enlace no es válida.', 'The shared key (p) in the link is not valid.'],
  ['Falta el nombre del equipo (n) en el enlace.', 'The computer name (n) is missing from the link.'],
  ['La dirección del servicio remoto (r) del enlace no es válida.', 'The remote service address (r) in the link is not valid.'],
  [
    'Abre esta página con el enlace del visor que muestra Kelomar Dovevev en el equipo.',
    'Open this page with the viewer link that Kelomar Dovevev shows on the computer.',
  ],
  // The session.
  ['Conectando con {name}…', 'Connecting to {name}…'],
  ['No se pudo conectar: ', 'Could not connect: '],
  ['el servicio remoto no responde.', 'the remote service does not answer.'],
  [
    'El equipo cerró la conexión sin responder: puede estar ocupado o reiniciándose. Vuelve a intentarlo.',
    'The computer closed the connection without answering: it may be busy or restarting. Try again.',
  ],
  ['La conexión se cerró.', 'The connection was closed.'],
  [
    'El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el equipo y que tenga internet.',
    'The computer is not connected. Check that Kelomar Dovevev is open on it and that it has internet access.',
  ],
  ['El servicio remoto rechazó la conexión. Vuelve a emparejar el equipo.', 'The remote service refused the connection. Pair the computer again.'],
  ['El equipo no respondió a tiempo.', 'The computer did not answer in time.'],
  ['Demasiados intentos. Espera un minuto.', 'Too many attempts. Wait a minute.'],
  ['Mensaje cifrado inválido.', 'Invalid encrypted message.'],
  ['No se pudo verificar el equipo. Vuelve a emparejarlo.', 'The computer could not be verified. Pair it again.'],
  ['La sesión cifrada caducó.', 'The encrypted session expired.'],
  ['Se volverá a intentar en {seconds} s.', 'Trying again in {seconds} s.'],
  ['Reintentar', 'Try again'],
  ['Desconectado.', 'Disconnected.'],
  // This browser's key and name.
  [
    'La clave de este navegador para esta página está dañada y no se puede leer.',
    "This browser's key for this page is damaged and cannot be read.",
  ],
  [
    'Con una clave nueva, el equipo verá este navegador como un dispositivo nuevo.',
    'With a new key, the computer will see this browser as a new device.',
  ],
  ['Crear una clave nueva', 'Create a new key'],
  ['{browser} en {platform}', '{browser} on {platform}'],
  ['Navegador', 'Browser'],
  ['Ajustes', 'Settings'],
  ['Nombre de este navegador en el equipo', 'Name of this browser on the computer'],
  ['El equipo verá el nombre nuevo en la próxima conexión.', 'The computer will see the new name on the next connection.'],
  [
    'Este navegador no guarda datos de esta página: el equipo verá un dispositivo nuevo en cada visita.',
    'This browser keeps no data for this page: the computer will see a new device on every visit.',
  ],
  ['No se pudo guardar el nombre en este navegador.', 'The name could not be saved in this browser.'],
  ['Licencias', 'Licences'],
  ['Cancelar', 'Cancel'],
  ['Guardar', 'Save'],
  // The VNC server's password.
  ['El servidor VNC del equipo pide una contraseña', "The computer's VNC server asks for a password"],
  ['El servidor VNC del equipo no aceptó la contraseña.', "The computer's VNC server did not accept the password."],
  ['Usuario', 'User name'],
  ['Contraseña', 'Password'],
  ['Conectar', 'Connect'],
  // Displays.
  ['Pantalla que ver', 'Display to view'],
  ['Todas las pantallas', 'All displays'],
  ['Pantalla {number}: {size}', 'Display {number}: {size}'],
  ['(principal)', '(main)'],
  // Keyboard and clipboard.
  ['Teclado', 'Keyboard'],
  ['Teclas especiales', 'Special keys'],
  ['Izquierda', 'Left'],
  ['Arriba', 'Up'],
  ['Abajo', 'Down'],
  ['Derecha', 'Right'],
  ['Escribir en el equipo', 'Type on the computer'],
  ['Pegar en el equipo', 'Paste on the computer'],
  [
    'Pega aquí el texto que quieras llevar al portapapeles del equipo.',
    "Paste here the text to put on the computer's clipboard.",
  ],
  ['Enviar', 'Send'],
  ['Texto enviado al portapapeles del equipo.', "Text sent to the computer's clipboard."],
  ['El equipo copió texto.', 'The computer copied text.'],
  ['Copiar aquí', 'Copy here'],
  ['Este navegador no deja copiar al portapapeles.', 'This browser does not allow copying to the clipboard.'],
]);
