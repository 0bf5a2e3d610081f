import { render } from 'preact';
import { App } from './App';
import { reportPageErrors } from './errors';
import './styles.css';

reportPageErrors();
render(<App />, document.getElementById('root')!);
