// Placed in the floor window's page before the page's own script, in place of the program's
// bridge: it answers from this page alone, so the floor's main process holds no bridge at all
// while the page shows what the program shows on an unpaired computer (the pairing overview).
// The snapshot is the one the program answered on a fresh, unpaired start.
(() => {
  'use strict';
  const snapshot = {
    connected: false, deviceName: 'vm', platform: 'linux', appVersion: '0.3.0',
    serverUrl: 'https://zelvane.com', autoSync: true, syncAllFonts: false, launchAtLogin: false,
    syncing: false, syncPaused: false, connectionNotice: null, lastSyncAt: null, lastError: null,
    syncFailures: 0, retryAt: null, recentErrors: [], pendingWrites: [], changeFeedAvailable: true,
    remoteFontCount: 0, localFontCount: 0, managedFontCount: 0, managedFonts: [],
    entitlements: { tier: 'free', maxFonts: 0, maxDesktopDevices: 0, maxFontFileBytes: 52428800, storageMB: 500 },
    adapters: [
      { kind: 'fonts', available: true, reasonUnavailable: null },
      { kind: 'graphics', available: true, reasonUnavailable: null },
      { kind: 'lightburn-materials', available: false,
        reasonUnavailable: 'Waiting for the supported LightBurn integration specification.' },
      { kind: 'lightburn-art', available: false,
        reasonUnavailable: 'Waiting for the supported LightBurn integration specification.' },
    ],
    localFonts: [], pendingPairing: null, syncGraphics: true, graphicsFolder: '/home/user/Zelvane',
    remoteGraphicCount: 0, skippedGraphicCount: 0, removedGraphicCount: 0, syncProjects: true,
    projectsFolder: '/home/user/Zelvane Projects', savedProjectCount: 0,
  };
  const answers = { app_snapshot: snapshot };
  const invoke = (command) => (command in answers
    ? Promise.resolve(JSON.parse(JSON.stringify(answers[command])))
    : Promise.reject(`Command ${command} not found`));
  const listen = () => () => {};
  Object.defineProperty(window, 'zelvane', { value: Object.freeze({ invoke, listen }) });
})();
