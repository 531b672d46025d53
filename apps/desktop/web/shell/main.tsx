import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/global.css';
import { App } from './App';

const root = document.getElementById('root');
if (!root) throw new Error('Vrel Office root element was not found.');
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
