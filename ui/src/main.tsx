import { render } from 'preact';
import { App } from './App';
import { reportPageErrors } from './lib/pageErrors';
import { preloadSounds } from './lib/sound';
import { pageLanguage } from './lib/text';
import './styles.css';

reportPageErrors();
document.documentElement.lang = pageLanguage();
preloadSounds();
render(<App />, document.getElementById('root')!);
