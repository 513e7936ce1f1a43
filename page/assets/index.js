import { invoke, version } from './bridge.js';

const app = document.getElementById('app');
version().then((v) => { app.textContent = `Launcher ${v}`; });
invoke('game_status', {}).then((s) => { app.dataset.game = s.state; }).catch(() => {});
