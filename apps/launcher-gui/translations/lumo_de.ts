<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>app</name>
    <message>
        <source>{} is already playing.</source>
        <translation>{} spielt bereits.</translation>
    </message>
    <message>
        <source>The game is already running.</source>
        <translation>Das Spiel läuft bereits.</translation>
    </message>
    <message>
        <source>Could not start the game: {}</source>
        <translation>Das Spiel konnte nicht gestartet werden: {}</translation>
    </message>
    <message>
        <source>{} is in game. Sign in again to play another account.</source>
        <translation>{} ist im Spiel. Melde dich erneut an, um mit einem anderen Konto zu spielen.</translation>
    </message>
    <message>
        <source>Playing - close the game to play again.</source>
        <translation>Im Spiel – schließe das Spiel, um erneut zu spielen.</translation>
    </message>
    <message>
        <source>Checking credentials...</source>
        <translation>Anmeldedaten werden geprüft...</translation>
    </message>
    <message>
        <source>Signed in - launching Lumo Quelta...</source>
        <translation>Angemeldet – Lumo Quelta wird gestartet...</translation>
    </message>
    <message>
        <source>Unknown user or wrong password.</source>
        <translation>Unbekannter Benutzer oder falsches Passwort.</translation>
    </message>
    <message>
        <source>This account is banned.</source>
        <translation>Dieses Konto ist gesperrt.</translation>
    </message>
    <message>
        <source>This machine is banned.</source>
        <translation>Dieser Rechner ist gesperrt.</translation>
    </message>
    <message>
        <source>Verify your email address before logging in.</source>
        <translation>Bestätige deine E-Mail-Adresse, bevor du dich anmeldest.</translation>
    </message>
    <message>
        <source>This account is under investigation.</source>
        <translation>Dieses Konto wird gerade überprüft.</translation>
    </message>
    <message>
        <source>The server is in maintenance. Please try again soon.</source>
        <translation>Der Server wird gerade gewartet. Bitte versuche es bald noch einmal.</translation>
    </message>
    <message>
        <source>This account is not authorized.</source>
        <translation>Dieses Konto ist nicht freigeschaltet.</translation>
    </message>
    <message>
        <source>Server error. Please try again.</source>
        <translation>Serverfehler. Bitte versuche es noch einmal.</translation>
    </message>
    <message>
        <source>Could not reach the server.</source>
        <translation>Der Server ist nicht erreichbar.</translation>
    </message>
    <message>
        <source>No keyring is available: the password is not saved.</source>
        <translation>Kein Schlüsselbund verfügbar: Das Passwort wird nicht gespeichert.</translation>
    </message>
    <message>
        <source>The password is not saved: {}</source>
        <translation>Das Passwort wurde nicht gespeichert: {}</translation>
    </message>
    <message>
        <source>The account is not saved: {}</source>
        <translation>Das Konto wurde nicht gespeichert: {}</translation>
    </message>
    <message>
        <source>No password is saved for {}: type it to sign in.</source>
        <translation>Für {} ist kein Passwort gespeichert: Gib es ein, um dich anzumelden.</translation>
    </message>
    <message>
        <source>Could not save the setting: {}</source>
        <translation>Die Einstellung konnte nicht gespeichert werden: {}</translation>
    </message>
    <message>
        <source>Could not save the graphics settings: {}</source>
        <translation>Die Grafikeinstellungen konnten nicht gespeichert werden: {}</translation>
    </message>
    <message>
        <source>Resolution and fullscreen live in a game file, so they can only be saved once the game has finished downloading.</source>
        <translation>Auflösung und Vollbild stehen in einer Spieldatei und lassen sich daher erst speichern, wenn das Spiel fertig heruntergeladen ist.</translation>
    </message>
    <message>
        <source>Could not save the video settings: {}</source>
        <translation>Die Videoeinstellungen konnten nicht gespeichert werden: {}</translation>
    </message>
    <message>
        <source>Could not save the launcher settings: {}</source>
        <translation>Die Launcher-Einstellungen konnten nicht gespeichert werden: {}</translation>
    </message>
    <message>
        <source>Could not save the environment: {}</source>
        <translation>Die Serverwahl konnte nicht gespeichert werden: {}</translation>
    </message>
    <message>
        <source>Live server</source>
        <translation>Live-Server</translation>
    </message>
    <message>
        <source>Live server: the real game, your characters and progress.</source>
        <translation>Live-Server: das echte Spiel, deine Charaktere und dein Fortschritt.</translation>
    </message>
    <message>
        <source>Test server</source>
        <translation>Testserver</translation>
    </message>
    <message>
        <source>Test server: try new patches before they go live. Separate accounts and characters, data may be wiped, bugs expected. Your live account and characters are not affected.</source>
        <translation>Testserver: Probiere neue Patches aus, bevor sie live gehen. Eigene Konten und Charaktere, Daten können gelöscht werden, mit Fehlern ist zu rechnen. Dein Live-Konto und deine Charaktere sind nicht betroffen.</translation>
    </message>
    <message>
        <source>Dev ({}, VPN)</source>
        <translation>Dev ({}, VPN)</translation>
    </message>
    <message>
        <source>Dev server ({}): development only, needs the VPN.</source>
        <translation>Entwicklungsserver ({}): nur für die Entwicklung, braucht das VPN.</translation>
    </message>
    <message>
        <source>Dev server</source>
        <translation>Entwicklungsserver</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>Suche nach Updates...</translation>
    </message>
    <message>
        <source>Preparing game files...</source>
        <translation>Spieldateien werden vorbereitet...</translation>
    </message>
    <message>
        <source>Verifying game files...</source>
        <translation>Spieldateien werden geprüft...</translation>
    </message>
    <message>
        <source>Verifying game files</source>
        <translation>Spieldateien werden geprüft</translation>
    </message>
    <message>
        <source>Removed {} optional file(s)</source>
        <translation>{} optionale Datei(en) entfernt</translation>
    </message>
    <message>
        <source>Up to date.</source>
        <translation>Auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>Downloading {} update(s)...</source>
        <translation>{} Update(s) werden heruntergeladen...</translation>
    </message>
    <message>
        <source>Repaired the permissions of {} file(s)</source>
        <translation>Zugriffsrechte von {} Datei(en) repariert</translation>
    </message>
    <message>
        <source>Repairing permissions</source>
        <translation>Zugriffsrechte werden repariert</translation>
    </message>
    <message>
        <source>A new game version was just published - getting the new file list...</source>
        <translation>Gerade ist eine neue Spielversion erschienen – die neue Dateiliste wird geholt...</translation>
    </message>
    <message>
        <source>Updating</source>
        <translation>Aktualisiere</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Installing</source>
        <translation>Installiere</translation>
    </message>
    <message>
        <source>Update complete.</source>
        <translation>Update abgeschlossen.</translation>
    </message>
    <message>
        <source>Removing the old launcher...</source>
        <translation>Der alte Launcher wird entfernt...</translation>
    </message>
    <message>
        <source>The launcher stopped unexpectedly last time</source>
        <translation>Der Launcher wurde beim letzten Mal unerwartet beendet</translation>
    </message>
    <message>
        <source>A crash report was saved on this computer. Nothing was sent anywhere. You can look at it, or copy it to paste it where you ask for help.</source>
        <translation>Auf diesem Computer wurde ein Absturzbericht gespeichert. Nichts wurde irgendwohin gesendet. Du kannst ihn dir ansehen oder ihn kopieren, um ihn dort einzufügen, wo du um Hilfe bittest.</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Niedrig</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Mittel</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Ultra</source>
        <translation>Ultra</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Compact</source>
        <translation>Kompakt</translation>
    </message>
    <message>
        <source>Detailed</source>
        <translation>Ausführlich</translation>
    </message>
    <message>
        <source>Checking for the next version...</source>
        <translation>Suche nach der nächsten Version...</translation>
    </message>
    <message>
        <source>Verifying pre-loaded files</source>
        <translation>Vorgeladene Dateien werden geprüft</translation>
    </message>
    <message>
        <source>Pre-loading</source>
        <translation>Vorladen</translation>
    </message>
    <message>
        <source>Pre-loading {} file(s) of version {}...</source>
        <translation>{} Datei(en) der Version {} werden vorgeladen...</translation>
    </message>
    <message>
        <source>Next version: {} % pre-loaded</source>
        <translation>Nächste Version: {} % vorgeladen</translation>
    </message>
    <message>
        <source>Pre-loading paused while the game files are updated</source>
        <translation>Vorladen pausiert, solange die Spieldateien aktualisiert werden</translation>
    </message>
</context>
<context>
    <name>ui</name>
    <message>
        <source>Remember password</source>
        <translation>Passwort merken</translation>
    </message>
    <message>
        <source>Keep the password in the desktop&apos;s keyring (Alt+R)</source>
        <translation>Das Passwort im Schlüsselbund des Desktops aufbewahren (Alt+R)</translation>
    </message>
    <message>
        <source>Saved password</source>
        <translation>Gespeichertes Passwort</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Forget account</source>
        <translation>Konto vergessen</translation>
    </message>
    <message>
        <source>Forget the saved account %1? A saved password is removed from the keyring.</source>
        <translation>Das gespeicherte Konto %1 vergessen? Ein gespeichertes Passwort wird aus dem Schlüsselbund entfernt.</translation>
    </message>
    <message>
        <source>Could not forget %1: %2</source>
        <translation>%1 konnte nicht vergessen werden: %2</translation>
    </message>
    <message>
        <source>%1 is forgotten.</source>
        <translation>%1 ist vergessen.</translation>
    </message>
    <message>
        <source>Crash report</source>
        <translation>Absturzbericht</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Lumo Quelta</source>
        <translation>Lumo Quelta</translation>
    </message>
    <message>
        <source>Show report</source>
        <translation>Bericht anzeigen</translation>
    </message>
    <message>
        <source>Export diagnostics</source>
        <translation>Diagnose exportieren</translation>
    </message>
    <message>
        <source>Could not write the diagnostics: </source>
        <translation>Die Diagnose konnte nicht geschrieben werden: </translation>
    </message>
    <message>
        <source>Saved the diagnostics to %1 (%2). Nothing was sent anywhere: attach this file where you ask for help.</source>
        <translation>Die Diagnose wurde unter %1 gespeichert (%2). Nichts wurde irgendwohin gesendet: Hänge diese Datei dort an, wo du um Hilfe bittest.</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message numerus="yes">
        <source>%1 files</source>
        <translation>
            <numerusform>%1 Datei</numerusform>
            <numerusform>%1 Dateien</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 / %2 files</source>
        <translation>
            <numerusform>%1 / %2 Datei</numerusform>
            <numerusform>%1 / %2 Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>Update check failed - you can still sign in.</source>
        <translation>Update-Check fehlgeschlagen – Anmelden geht trotzdem.</translation>
    </message>
    <message>
        <source>Last signed release expired %1</source>
        <translation>Letzte signierte Version abgelaufen am %1</translation>
    </message>
    <message>
        <source>Game files up to date</source>
        <translation>Spieldateien sind aktuell</translation>
    </message>
    <message>
        <source>Unsigned update refused - you can still play.</source>
        <translation>Unsigniertes Update abgelehnt – du kannst trotzdem spielen.</translation>
    </message>
    <message>
        <source>Unsigned update refused - PLAY is off.</source>
        <translation>Unsigniertes Update abgelehnt – SPIELEN ist gesperrt.</translation>
    </message>
    <message>
        <source>● Server online</source>
        <translation>● Server online</translation>
    </message>
    <message>
        <source>● Server offline</source>
        <translation>● Server offline</translation>
    </message>
    <message>
        <source>No news right now.</source>
        <translation>Gerade keine Neuigkeiten.</translation>
    </message>
    <message>
        <source>•  %1</source>
        <translation>•  %1</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Systemsprache</translation>
    </message>
    <message>
        <source>Lumo Quelta - TEST SERVER (data may be wiped)</source>
        <translation>Lumo Quelta – TESTSERVER (Daten können gelöscht werden)</translation>
    </message>
    <message>
        <source>Launcher log</source>
        <translation>Launcher-Protokoll</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filtern</translation>
    </message>
    <message>
        <source>Wait for the update to finish, then try again.</source>
        <translation>Warte, bis das Update fertig ist, und versuche es dann noch einmal.</translation>
    </message>
    <message>
        <source>Fetching the file list...</source>
        <translation>Die Dateiliste wird abgerufen...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Close every game client first - the game files are in use.</source>
        <translation>Schließe zuerst alle Spielclients – die Spieldateien werden gerade benutzt.</translation>
    </message>
    <message>
        <source>Verify &amp; repair</source>
        <translation>Prüfen &amp; reparieren</translation>
    </message>
    <message>
        <source>Verifying game files...</source>
        <translation>Spieldateien werden geprüft...</translation>
    </message>
    <message>
        <source>Remove unused files</source>
        <translation>Unbenutzte Dateien entfernen</translation>
    </message>
    <message>
        <source>Delete files that aren&apos;t part of the current game version?

Your settings and the launcher are kept.</source>
        <translation>Dateien löschen, die nicht zur aktuellen Spielversion gehören?

Deine Einstellungen und der Launcher bleiben erhalten.</translation>
    </message>
    <message>
        <source>Could not fetch the file list: </source>
        <translation>Die Dateiliste konnte nicht abgerufen werden: </translation>
    </message>
    <message numerus="yes">
        <source>Removed %1 unused file(s), freed %2.</source>
        <translation>
            <numerusform>%1 unbenutzte Datei entfernt, %2 frei geworden.</numerusform>
            <numerusform>%1 unbenutzte Dateien entfernt, %2 frei geworden.</numerusform>
        </translation>
    </message>
    <message>
        <source>Uninstall game</source>
        <translation>Spiel deinstallieren</translation>
    </message>
    <message>
        <source>Remove all game files from this PC?

The launcher stays so you can reinstall later. This cannot be undone.</source>
        <translation>Alle Spieldateien von diesem PC entfernen?

Der Launcher bleibt, damit du das Spiel später neu installieren kannst. Das lässt sich nicht rückgängig machen.</translation>
    </message>
    <message>
        <source>Could not read the game folder: </source>
        <translation>Der Spielordner konnte nicht gelesen werden: </translation>
    </message>
    <message numerus="yes">
        <source>Uninstalled the game (%1 item(s) removed).
Start the launcher again to reinstall.</source>
        <translation>
            <numerusform>Das Spiel wurde deinstalliert (%1 Eintrag entfernt).
Starte den Launcher erneut, um es neu zu installieren.</numerusform>
            <numerusform>Das Spiel wurde deinstalliert (%1 Einträge entfernt).
Starte den Launcher erneut, um es neu zu installieren.</numerusform>
        </translation>
    </message>
    <message>
        <source>Game removed - restart the launcher to reinstall</source>
        <translation>Spiel entfernt – starte den Launcher neu, um es neu zu installieren</translation>
    </message>
    <message>
        <source>PLAY</source>
        <translation>SPIELEN</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>Prüfe...</translation>
    </message>
    <message>
        <source>Launching...</source>
        <translation>Starte...</translation>
    </message>
    <message>
        <source>Playing...</source>
        <translation>Im Spiel...</translation>
    </message>
    <message>
        <source>%1 (since %2)</source>
        <translation>%1 (seit %2)</translation>
    </message>
    <message>
        <source>In game: %1</source>
        <translation>Im Spiel: %1</translation>
    </message>
    <message>
        <source>%1&apos;s game closed.</source>
        <translation>Das Spiel von %1 wurde beendet.</translation>
    </message>
    <message>
        <source>Auto (for this screen)</source>
        <translation>Automatisch (für diesen Bildschirm)</translation>
    </message>
    <message>
        <source>As set in QXD9.ini</source>
        <translation>Wie in QXD9.ini eingestellt</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>GAME</source>
        <translation>SPIEL</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>Auflösung</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>Vollbild</translation>
    </message>
    <message>
        <source>Multiple game clients</source>
        <translation>Mehrere Spielclients</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>MAINTENANCE</source>
        <translation>WARTUNG</translation>
    </message>
    <message>
        <source>Verify &amp;&amp; repair...</source>
        <translation>Prüfen &amp;&amp; reparieren...</translation>
    </message>
    <message>
        <source>Remove unused...</source>
        <translation>Unbenutzte entfernen...</translation>
    </message>
    <message>
        <source>Uninstall game...</source>
        <translation>Spiel deinstallieren...</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Smoother edges and sharper textures; higher costs FPS</source>
        <translation>Glattere Kanten und schärfere Texturen; höher kostet FPS</translation>
    </message>
    <message>
        <source>Picture quality</source>
        <translation>Bildqualität</translation>
    </message>
    <message>
        <source>Bigger menus and text; capped on small screens (1080p: 180%)</source>
        <translation>Größere Menüs und Schrift; auf kleinen Bildschirmen begrenzt (1080p: 180 %)</translation>
    </message>
    <message>
        <source>Interface size</source>
        <translation>Größe der Oberfläche</translation>
    </message>
    <message>
        <source>No tearing; FPS limited to the refresh rate</source>
        <translation>Kein Tearing; FPS auf die Bildwiederholrate begrenzt</translation>
    </message>
    <message>
        <source>Sync to monitor</source>
        <translation>Mit Monitor synchronisieren</translation>
    </message>
    <message>
        <source>Compact: the number at your portrait; Detailed: FPS, Hz and VSync (in game: Ctrl+Alt+F)</source>
        <translation>Kompakt: die Zahl an deinem Porträt; Ausführlich: FPS, Hz und VSync (im Spiel: Strg+Alt+F)</translation>
    </message>
    <message>
        <source>FPS counter</source>
        <translation>FPS-Anzeige</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Low quality, no sync, no FPS counter, ReShade off; interface size stays</source>
        <translation>Niedrige Qualität, keine Synchronisierung, keine FPS-Anzeige, ReShade aus; die Größe der Oberfläche bleibt</translation>
    </message>
    <message>
        <source>Graphics defaults</source>
        <translation>Grafik-Standardwerte</translation>
    </message>
    <message>
        <source>Show log...</source>
        <translation>Protokoll anzeigen...</translation>
    </message>
    <message>
        <source>Export diagnostics...</source>
        <translation>Diagnose exportieren...</translation>
    </message>
    <message>
        <source>Debug lines in the log</source>
        <translation>Debug-Zeilen im Protokoll</translation>
    </message>
    <message>
        <source>SERVER</source>
        <translation>SERVER</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>The launcher will restart to switch to the %1.</source>
        <translation>Der Launcher startet neu, um zum %1 zu wechseln.</translation>
    </message>
    <message>
        <source>Restart the launcher to switch to the %1.</source>
        <translation>Starte den Launcher neu, um zum %1 zu wechseln.</translation>
    </message>
    <message>
        <source>Wait for the update to finish, then change %1.</source>
        <translation>Warte, bis das Update fertig ist, und ändere dann %1.</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>Suche nach Updates...</translation>
    </message>
    <message>
        <source>The server changes when you restart the launcher.</source>
        <translation>Der Server wechselt, wenn du den Launcher neu startest.</translation>
    </message>
    <message>
        <source>Discord</source>
        <translation>Discord</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>NEWS</source>
        <translation>NEUIGKEITEN</translation>
    </message>
    <message>
        <source>Loading news...</source>
        <translation>Neuigkeiten werden geladen...</translation>
    </message>
    <message>
        <source>SIGN IN TO PLAY</source>
        <translation>ZUM SPIELEN ANMELDEN</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Starting...</source>
        <translation>Wird gestartet...</translation>
    </message>
    <message>
        <source>%1 (broken)</source>
        <translation>%1 (defekt)</translation>
    </message>
    <message>
        <source>auto</source>
        <translation>automatisch</translation>
    </message>
    <message>
        <source>WINE</source>
        <translation>WINE</translation>
    </message>
    <message>
        <source>Wine runner</source>
        <translation>Wine-Version</translation>
    </message>
    <message>
        <source>Wine settings...</source>
        <translation>Wine-Einstellungen...</translation>
    </message>
    <message>
        <source>Stop Wine</source>
        <translation>Wine beenden</translation>
    </message>
    <message>
        <source>Reset prefix...</source>
        <translation>Präfix zurücksetzen...</translation>
    </message>
    <message>
        <source>Moves the prefix aside to a dated backup; the next start makes a new one</source>
        <translation>Legt das Präfix als datierte Sicherung beiseite; der nächste Start legt ein neues an</translation>
    </message>
    <message>
        <source>Wine has been stopped.</source>
        <translation>Wine wurde beendet.</translation>
    </message>
    <message>
        <source>GameMode</source>
        <translation>GameMode</translation>
    </message>
    <message>
        <source>MangoHud</source>
        <translation>MangoHud</translation>
    </message>
    <message>
        <source>gamescope</source>
        <translation>gamescope</translation>
    </message>
    <message>
        <source>Start the game under</source>
        <translation>Spiel starten mit</translation>
    </message>
    <message>
        <source>One argument a line, e.g. taskset, -c, 2-5</source>
        <translation>Ein Argument pro Zeile, z. B. taskset, -c, 2-5</translation>
    </message>
    <message>
        <source>Each line is passed as one argument, exactly as written</source>
        <translation>Jede Zeile wird genau so, wie sie dasteht, als ein Argument übergeben</translation>
    </message>
    <message>
        <source>Own wrapper</source>
        <translation>Eigener Wrapper</translation>
    </message>
    <message>
        <source>Wine</source>
        <translation>Wine</translation>
    </message>
    <message>
        <source>Wine could not do it: %1</source>
        <translation>Wine konnte das nicht ausführen: %1</translation>
    </message>
    <message>
        <source>Move the Wine prefix aside and start with a new one? Nothing is deleted: the old one is kept as a dated backup beside it.</source>
        <translation>Das Wine-Präfix beiseitelegen und mit einem neuen beginnen? Es wird nichts gelöscht: Das alte bleibt als datierte Sicherung daneben erhalten.</translation>
    </message>
    <message>
        <source>The prefix was moved to %1. The next start makes a new one.</source>
        <translation>Das Präfix wurde nach %1 verschoben. Der nächste Start legt ein neues an.</translation>
    </message>
    <message>
        <source>Could not save the Wine runner: %1</source>
        <translation>Die Wine-Version konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Could not save the Wine settings: %1</source>
        <translation>Die Wine-Einstellungen konnten nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Cannot write to %1</source>
        <translation>Kein Schreibzugriff auf %1</translation>
    </message>
    <message>
        <source>The server answered without TLS (an http:// address?)</source>
        <translation>Der Server hat ohne TLS geantwortet (eine http://-Adresse?)</translation>
    </message>
    <message>
        <source>The server&apos;s certificate is not trusted</source>
        <translation>Dem Zertifikat des Servers wird nicht vertraut</translation>
    </message>
    <message>
        <source>Game not installed yet</source>
        <translation>Spiel noch nicht installiert</translation>
    </message>
    <message>
        <source>Game not installed yet - next try at %1</source>
        <translation>Noch nicht installiert – neuer Versuch um %1</translation>
    </message>
    <message>
        <source>all files verified</source>
        <translation>alle Dateien geprüft</translation>
    </message>
    <message>
        <source>1 file repaired</source>
        <translation>1 Datei repariert</translation>
    </message>
    <message>
        <source>%1 files repaired</source>
        <translation>%1 Dateien repariert</translation>
    </message>
    <message>
        <source>Next try at %1, or press Retry.</source>
        <translation>Nächster Versuch um %1, oder drücke „Erneut versuchen“.</translation>
    </message>
    <message>
        <source>The news could not be loaded: %1</source>
        <translation>Die Neuigkeiten konnten nicht geladen werden: %1</translation>
    </message>
    <message>
        <source>Could not open the news link</source>
        <translation>Der Link der Neuigkeit ließ sich nicht öffnen</translation>
    </message>
    <message>
        <source>%1 cannot be changed: %2.</source>
        <translation>%1 lässt sich nicht ändern: %2.</translation>
    </message>
    <message>
        <source>A read-only disk or folder is made writable outside the launcher, for example by mounting it again with write access.</source>
        <translation>Ein schreibgeschütztes Laufwerk oder einen solchen Ordner machst du außerhalb des Launchers beschreibbar, zum Beispiel, indem du es mit Schreibzugriff neu einhängst.</translation>
    </message>
    <message>
        <source>Repair access</source>
        <translation>Zugriff reparieren</translation>
    </message>
    <message>
        <source>Give your user the rights to change %1?

The system asks for an administrator&apos;s password.</source>
        <translation>Deinem Benutzer die Rechte geben, %1 zu ändern?

Das System fragt nach dem Passwort eines Administrators.</translation>
    </message>
    <message>
        <source>Waiting for the administrator&apos;s password...</source>
        <translation>Warte auf das Passwort des Administrators...</translation>
    </message>
    <message>
        <source>Could not check the game folder: </source>
        <translation>Der Spielordner konnte nicht geprüft werden: </translation>
    </message>
    <message>
        <source>The game folder can be changed. The launcher checks for updates again.</source>
        <translation>Der Spielordner lässt sich ändern. Der Launcher sucht erneut nach Updates.</translation>
    </message>
    <message>
        <source>The launcher stays in the taskbar while the game runs.</source>
        <translation>Der Launcher bleibt in der Taskleiste, solange das Spiel läuft.</translation>
    </message>
    <message>
        <source>Repair access...</source>
        <translation>Zugriff reparieren...</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Check for updates and load the news again now</source>
        <translation>Jetzt erneut nach Updates suchen und die Neuigkeiten laden</translation>
    </message>
    <message>
        <source>Next version: %1 % pre-loaded</source>
        <translation>Nächste Version: %1 % vorgeladen</translation>
    </message>
</context>
</TS>
